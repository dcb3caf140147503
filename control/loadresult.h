#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>

namespace tk::control {

// Why a program or gain-schedule file was refused: the file as the operator knows it, the
// 1-based line (0 when the fault belongs to no single line) and what is wrong with it.
struct LoadError {
    std::string file;
    std::size_t line = 0;
    std::string what;

    // "heat.prg, line 4: "abc" is not a number (temperature)", or without the line part.
    std::string Message() const;
};

// Either a complete loaded value or the reason it was refused; never anything in between.
template <typename T>
class LoadResult {
public:
    LoadResult(T value) : m_result(std::move(value)) {}
    LoadResult(LoadError error) : m_result(std::move(error)) {}

    bool Ok() const { return std::holds_alternative<T>(m_result); }
    const T& Value() const { return std::get<T>(m_result); }
    T& Value() { return std::get<T>(m_result); }
    const LoadError& Error() const { return std::get<LoadError>(m_result); }

private:
    std::variant<T, LoadError> m_result;
};

// What a loader says about a field that should hold a number: ""abc" is not a number (A)".
std::string NotANumberText(const std::string& field, const char* fieldName);

// The bytes of a whole file. A file that cannot be opened or read gives an error naming the
// path and the system's reason.
LoadResult<std::string> ReadFileBytes(const std::filesystem::path& path);

}  // namespace tk::control

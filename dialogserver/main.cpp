#include <QApplication>

// The file-dialog server: until its interface exists it starts and ends at once.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    return 0;
}

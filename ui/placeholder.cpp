// Keeps the ui library non-empty.

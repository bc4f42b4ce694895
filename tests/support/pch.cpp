// The translation unit that compiles the tests' shared precompiled headers (see
// tests/CMakeLists.txt); it has no code of its own.

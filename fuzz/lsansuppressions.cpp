// Leaks the harnesses cannot help: fontconfig keeps a few blocks for the life of the process
// that no pointer of ours reaches.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

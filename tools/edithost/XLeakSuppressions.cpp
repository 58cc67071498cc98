// Linked into the programs that open X: the X, font and drawing libraries keep per-process caches they
// never free; only their own allocations are excused.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libX11.so\n"
           "leak:libxcb.so\n"
           "leak:libXext.so\n"
           "leak:libXrandr.so\n"
           "leak:libXcursor.so\n"
           "leak:libXinerama.so\n"
           "leak:libfontconfig.so\n"
           "leak:libfreetype.so\n";
}

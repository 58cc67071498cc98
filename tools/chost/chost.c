/* chost: a plug-in host written in C, as hosts without the C++ runtime are (a C program, a script
 * language's foreign-function module). Loads each plug-in library given, makes its effect through
 * VSTPluginMain, opens and closes it, and prints "loaded LIBRARY" or "FAILED LIBRARY: reason". With
 * "--first LIBRARY" it loads that library before them: a C++ library that touched the C++ runtime's
 * thread-locals, which the runtime, loaded late, then holds outside the static TLS block. Exit status 0
 * when every plug-in loaded. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* The head of the VST 2.4 effect record: its magic and its dispatcher. */
typedef struct tEffect tEffect;
typedef intptr_t (*tDispatcher)(tEffect* iEffect, int32_t iOpcode, int32_t iIndex, intptr_t iValue,
                                void* iPtr, float iOpt);
struct tEffect
{
    int32_t magic;
    tDispatcher dispatcher;
};
typedef tEffect* (*tPluginMain)(tDispatcher iHost);

enum
{
    kMagic = ('V' << 24) | ('s' << 16) | ('t' << 8) | 'P',
    kEffOpen = 0,
    kEffClose = 1,
    kHostVersion = 1,
    kVstVersion = 2400
};

static intptr_t host(tEffect* iEffect, int32_t iOpcode, int32_t iIndex, intptr_t iValue, void* iPtr,
                     float iOpt)
{
    (void)iEffect, (void)iIndex, (void)iValue, (void)iPtr, (void)iOpt;
    return iOpcode == kHostVersion ? kVstVersion : 0;
}

/* Loads one plug-in library and runs its effect's first and last calls; null when it did, else why not. */
static const char* runPlugin(const char* iPath)
{
    void* library = dlopen(iPath, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL)
        return dlerror();
    tPluginMain pluginMain = (tPluginMain)dlsym(library, "VSTPluginMain");
    if (pluginMain == NULL)
        return "no VSTPluginMain";
    tEffect* effect = pluginMain(host);
    if (effect == NULL || effect->magic != kMagic)
        return "VSTPluginMain gave no effect";
    effect->dispatcher(effect, kEffOpen, 0, 0, NULL, 0.0f);
    effect->dispatcher(effect, kEffClose, 0, 0, NULL, 0.0f);
    /* Left loaded, as scanners leave a library at their exit. */
    return NULL;
}

static const char kUsage[] = "usage: chost [--first LIBRARY] PLUGIN...\n"
                             "A plug-in host written in C: loads each VST 2.4 PLUGIN library, makes its\n"
                             "effect, opens and closes it, and prints \"loaded PLUGIN\" or\n"
                             "\"FAILED PLUGIN: reason\". Exits 1 when one failed.\n"
                             "  --first LIBRARY  load LIBRARY before the plug-ins (a C++ library that\n"
                             "                   touched the C++ runtime's thread-locals)\n"
                             "  -h, --help       print this help\n";

static int usageError(const char* iLine, const char* iArgument)
{
    fprintf(stderr, "chost: %s%s\n%s", iLine, iArgument, kUsage);
    return 2;
}

int main(int iArgc, char** iArgv)
{
    const char* first = NULL;
    int plugins = iArgc;
    for (int i = 1; i < iArgc && plugins == iArgc; ++i)
    {
        if (!strcmp(iArgv[i], "-h") || !strcmp(iArgv[i], "--help"))
        {
            fputs(kUsage, stdout);
            return 0;
        }
        if (!strcmp(iArgv[i], "--first"))
        {
            if (++i == iArgc)
                return usageError("missing argument of ", "--first");
            first = iArgv[i];
        }
        else if (iArgv[i][0] == '-')
            return usageError("unknown option: ", iArgv[i]);
        else
            plugins = i;
    }
    if (plugins == iArgc)
        return usageError("missing argument: ", "PLUGIN");
    /* Options come first: one among the plug-ins is a mistake, named as anywhere else. */
    for (int i = plugins; i < iArgc; ++i)
        if (iArgv[i][0] == '-')
            return usageError("unknown option: ", iArgv[i]);
    /* A host that links the C++ runtime has its thread-locals in the static block from start-up: the case
     * would not be made. */
    if (dlopen("libstdc++.so.6", RTLD_LAZY | RTLD_NOLOAD) != NULL)
    {
        fprintf(stderr, "chost: the C++ runtime is loaded at start-up\n");
        return 1;
    }
    if (first != NULL && dlopen(first, RTLD_NOW | RTLD_LOCAL) == NULL)
    {
        fprintf(stderr, "chost: %s\n", dlerror());
        return 1;
    }
    int failed = 0;
    for (int i = plugins; i < iArgc; ++i)
    {
        const char* error = runPlugin(iArgv[i]);
        if (error != NULL)
            failed = 1;
        printf("%s %s%s%s\n", error ? "FAILED" : "loaded", iArgv[i], error ? ": " : "", error ? error : "");
        fflush(stdout);
    }
    return failed;
}

#pragma once
// The run-time package protocol between a host and a module library. A host resolves these
// three plain symbols after loading the library (dlopen), calls Initialize once before any
// entry, reads GetPackageInfoTable when it wants to know what it loaded, and calls Finalize
// before unloading. This header needs nothing but C, so a host can include it without the
// module's other headers.

#ifdef __cplusplus
extern "C" {
#endif

struct KlvPackageInfo {
    const char* name;                     // "klv40317"
    const char* version;                  // "0.1.0"
    const char* const* units;             // null-terminated: the units the package contains
    const char* const* requiredPackages;  // null-terminated: the packages it needs loaded
};

typedef void (*KlvPackageInitializeFn)(void);
typedef void (*KlvPackageFinalizeFn)(void);
typedef const struct KlvPackageInfo* (*KlvGetPackageInfoTableFn)(void);

#ifdef __cplusplus
}
#endif

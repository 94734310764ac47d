#pragma once
// The screen's module, loaded at run time as a package: QLibrary, then the package entry
// points Initialize and GetPackageInfoTable; Finalize runs before the library is unloaded.
// The host never links the module: every symbol is resolved by name.

#include <QLibrary>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <stdexcept>

namespace klv::host {

// A module that cannot be used; the message says what is missing, for the operator.
class ModuleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LoadedModule {
public:
    // Loads the library and runs its package initialization. Throws ModuleError.
    explicit LoadedModule(const QString& path);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    [[nodiscard]] QString path() const { return library_.fileName(); }
    // What GetPackageInfoTable told: name, version, units and required packages, one per line.
    [[nodiscard]] QStringList packageInfo() const { return packageInfo_; }

    // The module's IniProc with the seven elements of its entry.
    void iniProc(const QVariantList& params);

    // The exported globals of the screen's unit.
    [[nodiscard]] bool boIdCriado() const;
    [[nodiscard]] bool boEndeCliInfo() const;
    [[nodiscard]] QString stIdInc() const;
    [[nodiscard]] QObject* frmEndeNovoClie() const;

private:
    template <class T> T* symbol(const char* name, const char* readable) const;

    mutable QLibrary library_;
    using IniProcFn = void (*)(const QVariant&);
    using PackageFn = void (*)();
    IniProcFn iniProc_ = nullptr;
    PackageFn finalize_ = nullptr;
    QStringList packageInfo_;
};

// The module next to this executable: ../lib/libklv40317.so.
[[nodiscard]] QString defaultModulePath();

}  // namespace klv::host

/*
 * Loads the screen's module with QLibrary and gives the host typed access to what it exports. The
 * constructor resolves the entry points, runs Initialize and turns the package table into readable
 * lines; the destructor calls Finalize and unloads the library. Between the two, iniProc() and the
 * accessors for the module's globals work on the loaded library, with symbol() turning a missing
 * export into a ModuleError. Objects whose code lives in the module must be destroyed before the
 * LoadedModule, as main() does with the forms.
 */
#include "ModuleLoader.h"

#include "PackageInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace klv::host {
namespace {

std::string text(const QString& s)
{
    return s.toStdString();
}

// Copies entries until the null pointer that ends the array; a null array gives an empty list.
QStringList nullTerminated(const char* const* list)
{
    QStringList out;
    for (; list && *list; ++list)
        out << QString::fromUtf8(*list);
    return out;
}

// The module's globals live in its namespace; C++ names them by their mangled form.
constexpr const char* kFrmEndeNovoClie = "_ZN12Cli_klv4031715frmEndeNovoClieE";
// Each identifier follows its own length, 12 for Cli_klv40317 and 10 for boIdCriado, so a renamed
// variable needs its number changed as well.
constexpr const char* kBoIdCriado = "_ZN12Cli_klv4031710boIdCriadoE";
constexpr const char* kBoEndeCliInfo = "_ZN12Cli_klv4031713boEndeCliInfoE";
constexpr const char* kStIdInc = "_ZN12Cli_klv403177stIdIncE";

}  // namespace

// Installed, the module lies in the program's library folder (lib/klv); in the build tree, in
// ../lib. The first that holds it wins; when neither does, the installed place is named.
QString defaultModulePath()
{
    const QDir bin(QCoreApplication::applicationDirPath());
    const QString name = QStringLiteral("libklv40317.so");
#ifdef KLV_MODULE_DIR_FROM_BINDIR
    const QString installed = bin.absoluteFilePath(QStringLiteral(KLV_MODULE_DIR_FROM_BINDIR "/") + name);
#else
    const QString installed = bin.absoluteFilePath(QStringLiteral("../lib/klv/") + name);
#endif
    const QString built = bin.absoluteFilePath(QStringLiteral("../lib/") + name);
    // From /opt/x/bin the fallback candidate is /opt/x/bin/../lib/libklv40317.so, which cleanPath
    // folds to /opt/x/lib/libklv40317.so.
    if (QFileInfo::exists(installed) || !QFileInfo::exists(built))
        return QDir::cleanPath(installed);
    return QDir::cleanPath(built);
}

LoadedModule::LoadedModule(const QString& path)
{
    const QFileInfo file(path);
    if (!file.exists())
        throw ModuleError(text(QStringLiteral("Módulo não encontrado: %1.").arg(file.absoluteFilePath())));
    library_.setFileName(file.absoluteFilePath());
    // Bind everything at load: a framework symbol the module misses is reported now, not in
    // the middle of an entry.
    library_.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!library_.load())
        throw ModuleError(text(QStringLiteral("Não foi possível carregar o módulo %1:\n%2")
                                   .arg(file.absoluteFilePath(), library_.errorString())));

    KlvPackageInitializeFn initialize = nullptr;
    KlvGetPackageInfoTableFn info = nullptr;
    // All four entry points are resolved before any of them is called, so a library lacking one is
    // rejected with none of its entry points run.
    try {
        initialize =
            symbol<std::remove_pointer_t<KlvPackageInitializeFn>>("Initialize", "o ponto de entrada Initialize");
        info = symbol<std::remove_pointer_t<KlvGetPackageInfoTableFn>>("GetPackageInfoTable",
                                                                       "o ponto de entrada GetPackageInfoTable");
        finalize_ = symbol<std::remove_pointer_t<KlvPackageFinalizeFn>>("Finalize", "o ponto de entrada Finalize");
        iniProc_ = symbol<void(const QVariant&)>("IniProc", "o ponto de entrada IniProc");
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the library has to be
        // unloaded here.
        finalize_ = nullptr;
        library_.unload();
        throw;
    }

    initialize();
    // A null table leaves packageInfo_ empty and is not an error; a null name or version becomes
    // empty text.
    if (const KlvPackageInfo* table = info()) {
        packageInfo_ << QStringLiteral("pacote: %1 %2")
                            .arg(QString::fromUtf8(table->name ? table->name : ""),
                                 QString::fromUtf8(table->version ? table->version : ""));
        packageInfo_ << QStringLiteral("unidades: %1").arg(nullTerminated(table->units).join(QStringLiteral(", ")));
        packageInfo_
            << QStringLiteral("requer: %1").arg(nullTerminated(table->requiredPackages).join(QStringLiteral(", ")));
    }
}

LoadedModule::~LoadedModule()
{
    // Finalize is code inside the library, so it must return before the unload.
    if (finalize_)
        finalize_();
    library_.unload();
}

// The lookup yields a bare address, so T is taken on the caller's word and must match the module's
// declaration.
template <class T> T* LoadedModule::symbol(const char* name, const char* readable) const
{
    auto* p = reinterpret_cast<T*>(library_.resolve(name));
    if (!p)
        throw ModuleError(
            text(QStringLiteral("O módulo %1 não exporta %2.").arg(library_.fileName(), QString::fromUtf8(readable))));
    return p;
}

void LoadedModule::iniProc(const QVariantList& params)
{
    // The list travels as one QVariant holding all the elements, not as separate arguments.
    iniProc_(QVariant(params));
}

bool LoadedModule::boIdCriado() const
{
    // Resolved and read on each call, so the result is the variable's current value.
    return *symbol<bool>(kBoIdCriado, "a variável Cli_klv40317::boIdCriado");
}

bool LoadedModule::boEndeCliInfo() const
{
    return *symbol<bool>(kBoEndeCliInfo, "a variável Cli_klv40317::boEndeCliInfo");
}

QString LoadedModule::stIdInc() const
{
    return *symbol<QString>(kStIdInc, "a variável Cli_klv40317::stIdInc");
}

// The form derives from QObject alone (through QWidget), so its pointer is the QObject's.
QObject* LoadedModule::frmEndeNovoClie() const
{
    // The variable is itself a pointer, so symbol() returns a QObject** and one dereference gives
    // the form.
    return *symbol<QObject*>(kFrmEndeNovoClie, "a variável Cli_klv40317::frmEndeNovoClie");
}

}  // namespace klv::host

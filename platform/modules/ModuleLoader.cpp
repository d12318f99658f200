/*
 * Finds the module folder from the running executable's path, opens the named library there and
 * calls its entry function for the table. Nothing is cached here: a repeated call resolves the
 * folder again, and dlopen returns the handle it already has.
 */
#include "platform/modules/ModuleLoader.h"
#include "platform/text/OutsideText.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace platform::modules {
namespace {

std::filesystem::path moduleFolder()
{
    std::error_code error;
    const std::filesystem::path binary = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return ZENTROVE_MODULE_DIR_INSTALLED;
    const std::filesystem::path buildTree = ZENTROVE_BUILD_DIR;
    // Compares whole path components, so with a build tree of /a/build, /a/build/bin/x matches but
    // /a/build2/bin/x does not.
    const auto [end, unused] = std::mismatch(buildTree.begin(), buildTree.end(), binary.begin(), binary.end());
    if (end == buildTree.end())
        return ZENTROVE_MODULE_DIR_IN_BUILD_TREE;
    return (binary.parent_path() / ZENTROVE_MODULE_DIR_FROM_BINDIR).lexically_normal();
}

} // namespace

const void* loadModule(const char* fileName, const char* entry, QString* why)
{
    const std::filesystem::path path = moduleFolder() / fileName;
    const QString shown = Escaped(QString::fromStdString(path.string()));
    // RTLD_NOW makes an unresolved function fail here, with a reason to report, instead of at its
    // first call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Kept in a variable because dlerror clears its message once read.
        const char* reason = dlerror();
        *why = QStringLiteral("the module %1 cannot be loaded (%2)")
                   .arg(shown, Escaped(QString::fromLocal8Bit(reason ? reason : "no reason given")));
        return nullptr;
    }
    using Entry = const void* (*)();
    const auto function = reinterpret_cast<Entry>(dlsym(handle, entry));
    if (!function) {
        *why = QStringLiteral("the module %1 has no entry %2").arg(shown, QString::fromLatin1(entry));
        return nullptr;   // left loaded: its static objects may already exist
    }
    return function();
}

} // namespace platform::modules

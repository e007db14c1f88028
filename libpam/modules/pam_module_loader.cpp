// The loader as one handle sees it: the wrappers, or an inspector's
// stand-ins for a handle that must not run module code; and the word to the
// inspector when the reader finds a fault.
#include "modules/pam_inspector.h"
#include "record/pam_handle.h"
#include "modules/pam_loader.h"
#include "modutil/pam_loader_wrappers.h"

namespace {

const stack_inspector *stand_in_loader(const pam_handle_t *pamh)
{
    const stack_inspector *inspector = pamh != nullptr ? pamh->inspector : nullptr;
    return inspector != nullptr && inspector->open_module != nullptr ? inspector : nullptr;
}

}  // namespace

void *_pam_module_open(const pam_handle_t *pamh, const char *path)
{
    const stack_inspector *loader = stand_in_loader(pamh);
    return loader != nullptr ? loader->open_module(loader->context, path) : _pam_dlopen(path);
}

void *_pam_module_symbol(const pam_handle_t *pamh, void *module, const char *symbol)
{
    const stack_inspector *loader = stand_in_loader(pamh);
    return loader != nullptr ? loader->find_symbol(loader->context, module, symbol)
                             : _pam_dlsym(module, symbol);
}

int _pam_module_close(const pam_handle_t *pamh, void *module)
{
    const stack_inspector *loader = stand_in_loader(pamh);
    return loader != nullptr ? loader->close_module(loader->context, module)
                             : _pam_dlclose(module);
}

const char *_pam_module_error(const pam_handle_t *pamh)
{
    const stack_inspector *loader = stand_in_loader(pamh);
    return loader != nullptr ? loader->loader_error(loader->context) : _pam_dlerror();
}

void _pam_report_fault(const pam_handle_t *pamh, int fault, const char *first, const char *second)
{
    const stack_inspector *inspector = pamh != nullptr ? pamh->inspector : nullptr;
    if (inspector != nullptr && inspector->fault != nullptr) {
        inspector->fault(inspector->context, fault, first, second);
    }
}

// The machine a system image is for, so that a device image is checked on
// a workstation by the device's rules.
#ifndef PAMCHECK_IMAGE_TARGET_H
#define PAMCHECK_IMAGE_TARGET_H

#include "read/module_file.h"

// The machine module files are judged for: `machine` when named (false for
// a name not known), else that of the image below `root` when one is given
// (its modules, else its dynamic linker), else this one. An image with an
// Android dynamic linker is judged by Android's rules.
bool image_target(const char *root, const char *machine, ModuleTarget &out);

#endif

// The property page's dialog for the native dialog model: the same controls, ids and texts as dialog
// IDD_COMN_PROP_PAGE of qvm4muxer.rc, and the title string. Windows takes both from the module's resources.
#pragma once

#ifndef _WIN32

#include <vector>

#include "platform/dialog.h"

std::vector<QvmControlTemplate> ComnPropControls();
// Registers the dialog and the title string with the model; later calls do nothing more.
void RegisterComnPropTemplate();

#endif

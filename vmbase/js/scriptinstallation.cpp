/*
 * Frees the wrappers and then the holders, each newest first, and empties both lists so that a
 * repeated call frees nothing.
 */
#include "js/scriptinstallation.h"

void ScriptInstallation::destroy() {
    for (auto it = wrappers.rbegin(); it != wrappers.rend(); ++it) delete *it;
    wrappers.clear();
    for (auto it = holders.rbegin(); it != holders.rend(); ++it) delete *it;
    holders.clear();
}

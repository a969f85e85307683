#pragma once
// Where a save dialog of a page starts: the folder chosen last time (this session, or remembered in
// the user's settings under a key of the page) while it exists, else Documents, else home.
//
// Main thread only.

#include <QString>

namespace ergovant {

QString remembered_folder(const char* key, const QString& session_folder);
// Remembers the folder of a chosen path under the key and returns it.
QString remember_folder(const char* key, const QString& chosen_path);

}  // namespace ergovant

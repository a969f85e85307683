/*
 * Chooses the folder where a page's file dialog starts, and stores the folder of the file last
 * chosen in the user's native settings under the caller's key.
 */
#include "ui/remembered_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace ergovant {

namespace {

QSettings user_settings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Ergovant"),
                     QStringLiteral("ergovant"));
}

// A folder counts only while it names an existing directory. An empty path never counts.
bool usable(const QString& folder) { return !folder.isEmpty() && QFileInfo(folder).isDir(); }

}  // namespace

QString remembered_folder(const char* key, const QString& session_folder) {
    // The session's folder wins over the stored one, so a folder chosen this run is used even if
    // the settings write was lost.
    if (usable(session_folder)) return session_folder;
    const QString remembered = user_settings().value(QString::fromUtf8(key)).toString();
    if (usable(remembered)) return remembered;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (usable(documents)) return documents;
    return QDir::homePath();
}

QString remember_folder(const char* key, const QString& chosen_path) {
    // Only the parent is kept: choosing /a/b/c.db stores and returns /a/b.
    const QString folder = QFileInfo(chosen_path).absolutePath();
    user_settings().setValue(QString::fromUtf8(key), folder);
    return folder;
}

}  // namespace ergovant

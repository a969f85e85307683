#include "ui/dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <algorithm>

namespace ergovant {

void QtDialogs::show_info(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

void QtDialogs::show_warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text);
}

void QtDialogs::show_error(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}

bool QtDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

bool QtDialogs::ask_yes_no_warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

namespace {

QString with_default_suffix(QString path, const QString& default_suffix) {
    if (!path.isEmpty() && !default_suffix.isEmpty() && QFileInfo(path).suffix().isEmpty()) {
        path += default_suffix.startsWith('.') ? default_suffix : "." + default_suffix;
    }
    return path;
}

}  // namespace

QString QtDialogs::get_save_file_name(QWidget* parent, const QString& title, const QString& initial_name,
                                      const QString& default_suffix, const QStringList& filters) {
    return with_default_suffix(QFileDialog::getSaveFileName(parent, title, initial_name, filters.join(";;")),
                               default_suffix);
}

void ScriptedDialogs::show_info(QWidget*, const QString& title, const QString& text) {
    requests.push_back({Kind::Info, title, text});
}

void ScriptedDialogs::show_warning(QWidget*, const QString& title, const QString& text) {
    requests.push_back({Kind::Warning, title, text});
}

void ScriptedDialogs::show_error(QWidget*, const QString& title, const QString& text) {
    requests.push_back({Kind::Error, title, text});
}

bool ScriptedDialogs::ask_yes_no(QWidget*, const QString& title, const QString& text) {
    requests.push_back({Kind::Question, title, text});
    if (yes_no_answers.empty()) return default_answer;
    const bool answer = yes_no_answers.front();
    yes_no_answers.pop_front();
    return answer;
}

QString ScriptedDialogs::get_save_file_name(QWidget*, const QString& title, const QString& initial_name,
                                            const QString& default_suffix, const QStringList&) {
    requests.push_back({Kind::SaveFile, title, initial_name});
    if (save_file_answers.empty()) return {};
    QString answer = save_file_answers.front();
    save_file_answers.pop_front();
    return with_default_suffix(answer, default_suffix);
}

std::size_t ScriptedDialogs::count(Kind kind) const {
    return static_cast<std::size_t>(
        std::count_if(requests.begin(), requests.end(), [kind](const Request& r) { return r.kind == kind; }));
}

}  // namespace ergovant

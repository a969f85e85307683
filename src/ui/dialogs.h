#pragma once
// Every message box and file dialog of the program goes through Dialogs, so that tests (and any
// tool that drives the window) answer them without a person. The window holds one instance and the
// pages reach it through the window.
//
// Main thread only. The parent may be null (the box is then centred on the screen).

#include <QString>
#include <QStringList>
#include <deque>
#include <vector>

class QWidget;

namespace ergovant {

class Dialogs {
public:
    virtual ~Dialogs() = default;

    virtual void show_info(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void show_warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void show_error(QWidget* parent, const QString& title, const QString& text) = 0;
    // true when the user answers yes.
    virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
    // The same question shown with a warning icon (for actions that cannot be undone). By default
    // it is asked like any other question.
    virtual bool ask_yes_no_warning(QWidget* parent, const QString& title, const QString& text) {
        return ask_yes_no(parent, title, text);
    }
    // The chosen file path, with default_suffix (such as ".csv") appended when the name has no
    // suffix; an empty string when the user cancels. filters: entries such as "CSV 文件 (*.csv)".
    virtual QString get_save_file_name(QWidget* parent, const QString& title, const QString& initial_name,
                                       const QString& default_suffix, const QStringList& filters) = 0;
    // An existing file to read, starting in folder; an empty string when the user cancels.
    virtual QString get_open_file_name(QWidget* parent, const QString& title, const QString& folder,
                                       const QStringList& filters) = 0;
};

// The real, modal Qt boxes.
class QtDialogs final : public Dialogs {
public:
    void show_info(QWidget* parent, const QString& title, const QString& text) override;
    void show_warning(QWidget* parent, const QString& title, const QString& text) override;
    void show_error(QWidget* parent, const QString& title, const QString& text) override;
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
    bool ask_yes_no_warning(QWidget* parent, const QString& title, const QString& text) override;
    QString get_save_file_name(QWidget* parent, const QString& title, const QString& initial_name,
                               const QString& default_suffix, const QStringList& filters) override;
    QString get_open_file_name(QWidget* parent, const QString& title, const QString& folder,
                               const QStringList& filters) override;
};

// Shows nothing: records every request and answers from queues that a test fills beforehand.
class ScriptedDialogs final : public Dialogs {
public:
    enum class Kind { Info, Warning, Error, Question, SaveFile, OpenFile };
    struct Request {
        Kind kind;
        QString title;
        QString text;  // for SaveFile: the proposed file name; for OpenFile: the folder
    };

    std::vector<Request> requests;
    // Answers of ask_yes_no in turn; once empty, default_answer.
    std::deque<bool> yes_no_answers;
    bool default_answer = false;
    // Answers of get_save_file_name in turn (an empty string cancels); once empty, cancel.
    std::deque<QString> save_file_answers;
    // Answers of get_open_file_name in turn (an empty string cancels); once empty, cancel.
    std::deque<QString> open_file_answers;

    void show_info(QWidget* parent, const QString& title, const QString& text) override;
    void show_warning(QWidget* parent, const QString& title, const QString& text) override;
    void show_error(QWidget* parent, const QString& title, const QString& text) override;
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
    QString get_save_file_name(QWidget* parent, const QString& title, const QString& initial_name,
                               const QString& default_suffix, const QStringList& filters) override;
    QString get_open_file_name(QWidget* parent, const QString& title, const QString& folder,
                               const QStringList& filters) override;

    std::size_t count(Kind kind) const;
    const Request* last() const { return requests.empty() ? nullptr : &requests.back(); }
};

}  // namespace ergovant

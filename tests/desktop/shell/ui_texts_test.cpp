// What the program shows must be readable: Qt's own dialog texts in Russian, the file dialogs'
// lists in Russian under any locale, a typed folder path that can be chosen, and a glyph for
// every character of every text in the sources.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "desktop/desk.h"
#include "platform/qt/ui_language.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The text of every string literal in a C++ or QML source ("…", '…' in QML, R"(…)"), with
// comments skipped; an escape keeps the character after its backslash, which adds only ASCII.
std::string string_literals(const std::string& src, bool qml) {
    std::string out;
    std::size_t i = 0;
    while (i < src.size()) {
        if (src.compare(i, 2, "//") == 0) {
            i = src.find('\n', i);
            if (i == std::string::npos)
                break;
        } else if (src.compare(i, 2, "/*") == 0) {
            i = src.find("*/", i + 2);
            if (i == std::string::npos)
                break;
            i += 2;
        } else if (!qml && src.compare(i, 3, "R\"(") == 0) {
            const std::size_t end = src.find(")\"", i + 3);
            out += src.substr(i + 3, end - i - 3) + "\n";
            i = end == std::string::npos ? src.size() : end + 2;
        } else if (src[i] == '"' || (qml && src[i] == '\'')) {
            const char quote = src[i++];
            while (i < src.size() && src[i] != quote && src[i] != '\n') {
                if (src[i] == '\\')
                    ++i;
                out += src[i++];
            }
            out += '\n';
            ++i;
        } else if (!qml && src[i] == '\'') {
            // a C++ character literal
            i = src.find('\'', i + 1 + (src[i + 1] == '\\' ? 1 : 0));
            i = i == std::string::npos ? src.size() : i + 1;
        } else {
            ++i;
        }
    }
    return out;
}

std::string program_texts() {
    std::string all;
    for (const char* folder : {"src", "ui"}) {
        for (const auto& entry :
             fs::recursive_directory_iterator(fs::path(KEV_SOURCE_DIR) / folder)) {
            const auto ext = entry.path().extension();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".qml"))
                continue;
            all += string_literals(kev::testing::read_bytes(entry.path()), ext == ".qml");
        }
    }
    return all;
}

std::string hex(char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    return buf;
}

TEST(UiTexts, EveryCharacterOfTheProgramsTextsHasAGlyph) {
    const std::string texts = program_texts();
    // The scan found the texts: the menu, the log's cancel mark and the command rows.
    for (const char* sample : {"Новый заказ", "⛏", "готово ✓", "album\\cr3"})
        ASSERT_NE(texts.find(sample), std::string::npos) << sample;
    const QString all = QString::fromStdString(texts);
    for (const QFont& font :
         {QApplication::font(), QFont(QApplication::font().family(), 18, 700)}) {
        std::string missing;
        for (char32_t c : kev::platform::characters_without_glyphs(all, font))
            missing += hex(c) + " " + QString::fromUcs4(&c, 1).toStdString() + "; ";
        EXPECT_EQ(missing, "") << "font " << font.family().toStdString();
    }
    // The check itself sees a character that no font draws.
    const char32_t unassigned[] = {U'а', U'\U0010FFFD', U'а'};
    EXPECT_EQ(kev::platform::characters_without_glyphs(QString::fromUcs4(unassigned, 3),
                                                       QApplication::font()),
              std::vector<char32_t>{U'\U0010FFFD'});
}

TEST(UiTexts, QtStandardTextsAreRussian) {
    // Installed by the tests' main as by the program's start-up.
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:").toStdString(), "Перейти к:");
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), "Отмена");
}

// A folder typed into the program's folder picker, key by key as a user types, enables
// «Выбрать», and «Выбрать» gives that folder. Qt's own dialog keeps what earlier texts in the
// field selected ("~/Заказы" leaves the home folder selected) and would give the first of them.
TEST(UiTexts, TypedFolderPathEnablesChooseAndIsChosen) {
    const kev::testing::TempDir temp("kev-pick");
    const fs::path root = temp.path();
    fs::create_directories(root / "Заказы" / "4101 11А");
    // "~" stands for the home folder, as in a shell.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString(root.string()));
    struct Case {
        std::vector<std::string> typed;  // one text after another; the last one is chosen
        fs::path chosen;
    };
    const Case cases[] = {
        {{(root / "Заказы" / "4101 11А").string()}, root / "Заказы" / "4101 11А"},
        {{(root / "Заказы").string() + "/"}, root / "Заказы"},
        {{"~/Заказы/4101 11А", "~/Заказы"}, root / "Заказы"},
        {{"~/Заказы", "Заказы"}, root / "Заказы"},
        {{"~"}, root},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.back());
        QTimer::singleShot(0, [&c] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            // Typing happens in the active window: the dialog drops a stale selection only
            // while the field has the focus.
            dialog->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            auto* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            ASSERT_NE(name, nullptr);
            ASSERT_NE(box, nullptr);
            QPushButton* choose = box->button(QDialogButtonBox::Open);
            ASSERT_NE(choose, nullptr);
            EXPECT_EQ(choose->text().remove(QLatin1Char('&')).toStdString(), "Выбрать");
            for (const std::string& typed : c.typed) {
                name->clear();
                name->setFocus();
                // Cyrillic too, which QTest's key clicks cannot send.
                for (QChar ch : QString::fromStdString(typed)) {
                    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
                    QApplication::sendEvent(name, &press);
                    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier,
                                      QString(ch));
                    QApplication::sendEvent(name, &release);
                }
                QTest::qWait(100);
                EXPECT_EQ(name->text().toStdString(), typed);
                EXPECT_TRUE(choose->isEnabled());
            }
            QTest::mouseClick(choose, Qt::LeftButton);
            if (dialog->isVisible())
                dialog->reject();
        });
        const auto chosen = kev::desktop::native_folder_dialog(nullptr, "Выбор папки", root);
        ASSERT_TRUE(chosen.has_value());
        EXPECT_EQ(*chosen, c.chosen);
    }
    qputenv("HOME", home);
}

// The program's file dialogs list folders and files in Russian under any system locale: Qt
// itself writes the list's dates in the system's locale and a folder's type in English.
TEST(UiTexts, FileDialogsListInRussianWhateverTheLocale) {
    const kev::testing::TempDir temp("kev-pick");
    const fs::path orders = temp.path() / "Заказы";
    fs::create_directories(orders / "4101 11А");
    std::ofstream(orders / "template.sla") << "<sla>";
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    struct Shown {
        std::string title, type, date, size;
    };
    // What the open dialog's detail list shows on the row of name; then the dialog is left.
    auto read_row = [](const QString& name, Shown& shown) {
        QTimer::singleShot(0, [name, &shown] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            shown.title = dialog->windowTitle().toStdString();
            auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
            ASSERT_NE(view, nullptr);
            QAbstractItemModel* list = view->model();
            QModelIndex row;
            for (int i = 0; i < 300 && !row.isValid(); ++i) {  // the folder is read in the back
                QTest::qWait(10);
                for (int r = 0; r < list->rowCount(view->rootIndex()); ++r) {
                    if (list->index(r, 0, view->rootIndex()).data().toString() == name)
                        row = list->index(r, 0, view->rootIndex());
                }
            }
            if (row.isValid()) {
                shown.size = row.siblingAtColumn(1).data().toString().toStdString();
                shown.type = row.siblingAtColumn(2).data().toString().toStdString();
                shown.date = row.siblingAtColumn(3).data().toString().toStdString();
            }
            dialog->reject();
        });
    };
    const auto stamp = [&](const fs::path& p) {
        return russian
            .toString(QFileInfo(QString::fromStdString(p.string())).lastModified(),
                      QLocale::ShortFormat)
            .toStdString();
    };

    Shown folder;
    read_row(QStringLiteral("4101 11А"), folder);
    EXPECT_FALSE(kev::desktop::native_folder_dialog(nullptr, "Куда сохранить заказ «11А»", orders));
    EXPECT_EQ(folder.title, "Куда сохранить заказ «11А»");
    EXPECT_EQ(folder.type, "Папка");
    EXPECT_EQ(folder.size, "");
    EXPECT_EQ(folder.date, stamp(orders / "4101 11А"));
    EXPECT_EQ(folder.date.size(), std::string("16.12.2026 11:22").size()) << folder.date;

    Shown file;
    read_row(QStringLiteral("template.sla"), file);
    EXPECT_FALSE(kev::desktop::native_file_dialog(nullptr, "Шаблон альбома", orders,
                                                  "Шаблон Scribus", "sla"));
    EXPECT_EQ(file.size, "5 байт");  // Qt's own catalog: "5 байты"
    EXPECT_EQ(file.date, stamp(orders / "template.sla"));
}

}  // namespace

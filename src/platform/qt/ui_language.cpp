/*
 * Gives Qt's own texts and number formats a Russian form, and finds characters that no installed
 * font can draw. The two functions share no state. The first changes the whole application, while
 * the second only reads the font database.
 */
#include "platform/qt/ui_language.h"

#include <set>

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLibraryInfo>
#include <QLocale>
#include <QRawFont>
#include <QTranslator>

namespace kev::platform {

bool install_russian_qt_texts(QCoreApplication& app) {
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const QStringList folders = {
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
        QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    bool any = false;
    for (const char* catalog : {"qtbase_ru", "qtdeclarative_ru"}) {
        for (const QString& folder : folders) {
            // The application owns an installed translator; one that fails to load is deleted at
            // once, or it would stay until the application ends.
            auto* translator = new QTranslator(&app);
            if (translator->load(QString::fromLatin1(catalog), folder)) {
                QCoreApplication::installTranslator(translator);
                any = true;
                // The first folder that has the catalog wins, so a copy beside the executable goes
                // before Qt's own.
                break;
            }
            delete translator;
        }
    }
    return any;
}

std::vector<char32_t> characters_without_glyphs(const QString& text, const QFont& font) {
    const QFontMetrics metrics(font);
    std::vector<char32_t> missing;
    std::set<char32_t> seen;
    QStringList fallbacks;  // filled on the first character the font itself lacks
    bool fallbacks_read = false;
    for (char32_t c : text.toUcs4()) {
        // A repeated character is skipped, so each missing one is reported once, in order of first
        // appearance.
        if (c == U'\n' || c == U'\r' || c == U'\t' || !seen.insert(c).second)
            continue;
        if (metrics.inFontUcs4(c))
            continue;
        if (!fallbacks_read) {
            fallbacks = QFontDatabase::families();
            fallbacks_read = true;
        }
        bool drawn = false;
        for (const QString& family : fallbacks) {
            QFont other(font);
            other.setFamily(family);
            const QRawFont raw = QRawFont::fromFont(other);
            // Qt silently substitutes another family when it cannot match the one asked for;
            // comparing names keeps a substitute's glyphs from being counted for this family.
            if (raw.isValid() && QFontInfo(other).family() == family &&
                raw.supportsCharacter(static_cast<uint>(c))) {
                drawn = true;
                break;
            }
        }
        if (!drawn)
            missing.push_back(c);
    }
    return missing;
}

}  // namespace kev::platform

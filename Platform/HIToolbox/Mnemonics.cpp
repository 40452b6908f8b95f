// Choosing Alt mnemonics for titles that have none.
#include "HIToolbox/Mnemonics.h"

namespace {

// Apostrophes belong to their word ("Don't").
bool WordStart(const QString& title, qsizetype i) {
    if (i == 0)
        return true;
    QChar before = title.at(i - 1);
    return !before.isLetterOrNumber() && before != QLatin1Char('\'') && before != QChar(0x2019);
}

} // namespace

QString MnemonicTitle(const QString& title, QString& taken) {
    qsizetype chosen = -1;
    // Pass 0 takes word starts only, pass 1 any free letter or digit. "Save As" with "s" taken
    // skips the S, picks the A and gives "Save &As", leaving `taken` as "sa".
    for (int pass = 0; pass < 2 && chosen < 0; ++pass) {
        for (qsizetype i = 0; i < title.size(); ++i) {
            QChar c = title.at(i);
            // Half of a surrogate pair is no character by itself, so it can't be marked.
            if (c.isSurrogate() || !c.isLetterOrNumber() || (pass == 0 && !WordStart(title, i)))
                continue;
            if (!taken.contains(c.toLower())) {
                chosen = i;
                break;
            }
        }
    }
    QString out;
    out.reserve(title.size() + 2);
    for (qsizetype i = 0; i < title.size(); ++i) {
        if (i == chosen) {
            out += QLatin1Char('&');
            taken += title.at(i).toLower();
        }
        out += title.at(i);
        // A '&' is no letter, so it is never the chosen one and is only doubled: "R&D" becomes
        // "&R&&D" when "r" is free.
        if (title.at(i) == QLatin1Char('&'))
            out += QLatin1Char('&');
    }
    return out;
}

QChar MnemonicOf(const QString& qtTitle) {
    // Stopping one short of the end keeps at(i + 1) in range; a lone '&' at the end marks nothing.
    for (qsizetype i = 0; i + 1 < qtTitle.size(); ++i) {
        if (qtTitle.at(i) != QLatin1Char('&'))
            continue;
        if (qtTitle.at(i + 1) != QLatin1Char('&'))
            return qtTitle.at(i + 1).toLower();
        ++i; // "&&" is a literal '&'
    }
    return QChar();
}

QString WithoutMnemonic(const QString& qtTitle) {
    QString out;
    out.reserve(qtTitle.size());
    for (qsizetype i = 0; i < qtTitle.size(); ++i) {
        if (qtTitle.at(i) == QLatin1Char('&')) {
            // A lone '&' at the end is dropped.
            if (i + 1 >= qtTitle.size())
                break;
            ++i;
        }
        out += qtTitle.at(i);
    }
    return out;
}

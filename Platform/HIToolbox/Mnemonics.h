// Alt mnemonics, as Qt desktop programs have them: the titles of this
// program's menus, buttons and labelled fields come without a mnemonic mark
// (and may hold a literal '&'), so one is chosen for each among its
// neighbours (the titles of one menu, of one menu bar, of one window).
#pragma once

#include <QString>

// Qt's form of `title`: every '&' doubled so it shows as itself, and a '&'
// put before the first letter or digit whose lower case is not yet in
// `taken` (then added to it), the start of a word preferred. Without a free
// letter, only the escaped title.
QString MnemonicTitle(const QString& title, QString& taken);
// The lower-case letter a Qt title marks as its mnemonic; a null character
// when there is none.
QChar MnemonicOf(const QString& qtTitle);
// The title as shown: the mnemonic mark gone, "&&" a single '&'.
QString WithoutMnemonic(const QString& qtTitle);

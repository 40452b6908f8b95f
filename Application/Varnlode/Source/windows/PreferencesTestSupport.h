// What the preferences tests do to a pop-up as a user does it: with the
// pop-up closed, Home (the first item) and the arrow key down (each next
// item, each chosen on the way).
#pragma once

#include "HIToolbox/HIToolboxTesting.h"

#include <QComboBox>
#include <QTest>

#include <gtest/gtest.h>

inline void ChoosePopupItem(HIViewRef control, int item) {
    auto* combo = qobject_cast<QComboBox*>(ControlWidgetOf(control));
    ASSERT_NE(combo, nullptr);
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Home);
    for (int i = 1; i < item; i++)
        QTest::keyClick(combo, Qt::Key_Down);
    SettlePostedEvents();
}

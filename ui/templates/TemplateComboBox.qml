// A combo box of an option row: at least 160 × 32, taking the rest of the row. Its index is
// shown from `shown` and reported through `chosen` only when the user picks an entry.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

ComboBox {
    id: control
    property int shown: 0
    signal chosen(int index)

    implicitHeight: 32
    implicitWidth: 160
    Layout.fillWidth: true
    Layout.minimumWidth: 160
    Layout.minimumHeight: 32
    Layout.alignment: Qt.AlignTop
    currentIndex: shown
    onActivated: (index) => control.chosen(index)
}

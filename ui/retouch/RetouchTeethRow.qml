// The teeth whitening row: one switch for two strengths, "B" and "H", sharing the free width
// in halves.
import QtQuick
import QtQuick.Layouts

RowLayout {
    id: row
    property bool optionOn: true
    property real b: 6
    property real h: 10
    signal switched(bool checked)
    signal moved_b(real value)
    signal moved_h(real value)

    spacing: 8

    RetouchCheckBox {
        objectName: "optionSwitch"
        Layout.preferredWidth: implicitWidth
        Layout.minimumWidth: implicitWidth
        Layout.maximumWidth: implicitWidth
        Layout.fillHeight: true
        Layout.minimumHeight: Math.max(18, implicitHeight)
        checked: row.optionOn
        onToggled: row.switched(checked)
    }
    RetouchRowLabel {
        Layout.preferredWidth: 200
        Layout.minimumWidth: 200
        Layout.maximumWidth: 200
        Layout.fillHeight: true
        text: "Отбеливание зубов"
    }
    RetouchRowLabel {
        Layout.preferredWidth: 16
        Layout.minimumWidth: 16
        Layout.maximumWidth: 16
        Layout.fillHeight: true
        text: "B"
        font.pixelSize: 13
        color: "#4a5568"
    }
    RetouchValueSlider {
        objectName: "teethSliderB"
        // Equal preferred widths make the two sliders share the rest equally.
        Layout.fillWidth: true
        Layout.preferredWidth: 0
        Layout.minimumWidth: 0
        Layout.fillHeight: true
        Layout.minimumHeight: 20
        to: 100
        value: row.b
        enabled: row.optionOn
        onMoved: row.moved_b(value)
    }
    RetouchValueText {
        objectName: "teethValueB"
        Layout.preferredWidth: 40
        Layout.minimumWidth: 40
        Layout.maximumWidth: 40
        Layout.fillHeight: true
        amount: row.b
    }
    RetouchRowLabel {
        Layout.preferredWidth: 16
        Layout.minimumWidth: 16
        Layout.maximumWidth: 16
        Layout.fillHeight: true
        text: "H"
        font.pixelSize: 13
        color: "#4a5568"
    }
    RetouchValueSlider {
        objectName: "teethSliderH"
        Layout.fillWidth: true
        Layout.preferredWidth: 0
        Layout.minimumWidth: 0
        Layout.fillHeight: true
        Layout.minimumHeight: 20
        to: 100
        value: row.h
        enabled: row.optionOn
        onMoved: row.moved_h(value)
    }
    RetouchValueText {
        objectName: "teethValueH"
        Layout.preferredWidth: 40
        Layout.minimumWidth: 40
        Layout.maximumWidth: 40
        Layout.fillHeight: true
        amount: row.h
    }
}

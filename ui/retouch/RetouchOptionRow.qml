// One option of the retouch window: switch, label, strength slider and its value. The switch
// always works; the slider only while the switch is on, and keeps its value when off.
import QtQuick
import QtQuick.Layouts

RowLayout {
    id: row
    property string label: ""
    property real maximum: 100
    property string suffix: ""
    property bool optionOn: true
    property real value: 0
    // Written only by the row's widgets: the owner's properties bind to these in both ways.
    signal switched(bool checked)
    signal moved(real value)

    spacing: 10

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
        text: row.label
    }
    RetouchValueSlider {
        objectName: "optionSlider"
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        Layout.fillHeight: true
        Layout.minimumHeight: 20
        to: row.maximum
        value: row.value
        enabled: row.optionOn
        onMoved: row.moved(value)
    }
    RetouchValueText {
        objectName: "optionValue"
        Layout.preferredWidth: 46
        Layout.minimumWidth: 46
        Layout.maximumWidth: 46
        Layout.fillHeight: true
        amount: row.value
        suffix: row.suffix
    }
}

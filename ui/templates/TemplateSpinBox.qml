// A spin box of an option row: at least 128 × 30, typed digits allowed. What it shows is what
// it reports: a value pulled into [from, to] (a lowered maximum, an outside value) is reported
// through `edited` at once, and commitTyped() reports digits typed but not yet confirmed, for
// an action button that takes no focus.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

SpinBox {
    id: control
    property int shown: 0
    signal edited(int value)

    implicitHeight: 30
    implicitWidth: 128
    Layout.fillWidth: true
    Layout.minimumWidth: 128
    Layout.minimumHeight: 30
    Layout.alignment: Qt.AlignTop
    editable: true
    value: shown
    leftPadding: 8
    rightPadding: 2 * 26 + 2
    topPadding: 0
    bottomPadding: 0

    function bounded(v) {
        return Math.max(Math.min(from, to), Math.min(Math.max(from, to), v))
    }
    function reportBounded() {
        const b = bounded(shown)
        if (b !== shown)
            control.edited(b)
    }
    function commitTyped() {
        const input = contentItem as TextInput
        const b = bounded(parseTyped(input.text))
        if (b !== shown)
            control.edited(b)
        input.text = Qt.binding(function () { return control.displayText })
    }
    function parseTyped(text) {
        const m = /^\s*([+-]?\d+)\s*$/.exec(text)
        return m ? parseInt(m[1], 10) : control.value
    }

    textFromValue: function (v) { return String(v) }
    valueFromText: function (text) { return control.parseTyped(text) }
    onValueModified: control.edited(value)
    // Later in the same turn: the bounded value is written back outside the change that caused it.
    // Qt 6.4's type data declare Qt.callLater a QJSValue property, not the method it is, and
    // the linter doubts each call: its type check is off for these three lines only.
    onShownChanged: Qt.callLater(reportBounded) // qmllint disable type
    onFromChanged: Qt.callLater(reportBounded) // qmllint disable type
    onToChanged: Qt.callLater(reportBounded) // qmllint disable type
    Component.onCompleted: reportBounded()

    contentItem: TextInput {
        text: control.displayText
        font: control.font
        color: control.palette.text
        selectionColor: control.palette.highlight
        selectedTextColor: control.palette.highlightedText
        verticalAlignment: Qt.AlignVCenter
        readOnly: !control.editable
        validator: IntValidator {
            bottom: Math.min(control.from, control.to)
            top: Math.max(control.from, control.to)
        }
        inputMethodHints: Qt.ImhDigitsOnly
        selectByMouse: true
        clip: true
    }
    down.indicator: Rectangle {
        x: control.width - 2 * width
        height: control.height
        implicitWidth: 26
        implicitHeight: 30
        color: control.down.pressed ? control.palette.mid : control.palette.button
        Text {
            anchors.centerIn: parent
            text: "\u2212"
            font.pixelSize: 14
            color: control.palette.buttonText
            opacity: control.value > Math.min(control.from, control.to) ? 1 : 0.4
        }
    }
    up.indicator: Rectangle {
        x: control.width - width
        height: control.height
        implicitWidth: 26
        implicitHeight: 30
        color: control.up.pressed ? control.palette.mid : control.palette.button
        Text {
            anchors.centerIn: parent
            text: "+"
            font.pixelSize: 14
            color: control.palette.buttonText
            opacity: control.value < Math.max(control.from, control.to) ? 1 : 0.4
        }
    }
    background: Rectangle {
        implicitWidth: 128
        implicitHeight: 30
        color: control.palette.base
        border.width: 1
        border.color: control.activeFocus ? control.palette.highlight : control.palette.mid
        radius: 2
    }
}

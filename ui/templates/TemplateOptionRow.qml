// A label-and-widget row: the 220 label, 10 of spacing, then the widget given as the row's
// child, which takes the rest of the width from x = 230.
import QtQuick
import QtQuick.Layouts

RowLayout {
    property alias label: labelText.text
    Layout.fillWidth: true
    // The label fills the row's height; the row itself keeps its own height.
    Layout.fillHeight: false
    spacing: 10

    TemplateLabel {
        id: labelText
        Accessible.name: text
    }
}

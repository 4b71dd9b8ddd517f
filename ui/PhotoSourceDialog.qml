// Which source files photo preparation works from: RAW or JPG/PNG. A source button reports
// the answer and closes the window; cancelling closes it without one.
import QtQuick
import QtQuick.Window
import QtQuick.Controls.Basic
import QtQuick.Layouts

Window {
    id: root
    title: "Источник подготовки"
    width: 460
    height: 250
    minimumWidth: 420
    minimumHeight: 250
    color: "#232837"

    signal source_chosen(int source)

    FocusScope {
        id: focusArea
        anchors.fill: parent
        focus: true

        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Escape && event.modifiers === Qt.NoModifier) {
                event.accepted = true
                root.close()
            }
        }

        // The block is centred when the window has room to spare; when it has too little the
        // rows shrink toward their minimums from the top padding down.
        ColumnLayout {
            x: 24
            width: parent.width - 48
            y: Math.max(24, (parent.height - implicitHeight) / 2)
            height: Math.min(implicitHeight, parent.height - 48)
            spacing: 12
            Text {
                Layout.fillWidth: true
                Layout.fillHeight: false
                horizontalAlignment: Text.AlignHCenter
                text: "Подготовить фото к загрузке"
                textFormat: Text.PlainText
                font.pixelSize: 17
                font.weight: 700
                color: "#f3f6fb"
                wrapMode: Text.NoWrap
            }
            Text {
                Layout.fillWidth: true
                Layout.fillHeight: false
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignTop
                text: "Из каких исходников готовить?\nRAW — папка cr3; JPG — jpg/jpeg/png из соседней с cr3 папки."
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: "#77839e"
                wrapMode: Text.WordWrap
            }
            Item { Layout.fillHeight: false; Layout.preferredHeight: 8; Layout.minimumHeight: 8; Layout.maximumHeight: 8 }
            Button {
                Layout.fillWidth: true
                Layout.minimumHeight: 32
                Layout.preferredHeight: Math.max(implicitHeight, 32)
                text: "Из RAW"
                highlighted: true
                onClicked: { root.source_chosen(0); root.close() }
            }
            Button {
                Layout.fillWidth: true
                Layout.minimumHeight: 32
                Layout.preferredHeight: Math.max(implicitHeight, 32)
                text: "Из JPG"
                onClicked: { root.source_chosen(1); root.close() }
            }
            Button {
                Layout.fillWidth: true
                Layout.minimumHeight: 32
                Layout.preferredHeight: Math.max(implicitHeight, 32)
                text: "Отмена"
                onClicked: root.close()
            }
        }
    }
}

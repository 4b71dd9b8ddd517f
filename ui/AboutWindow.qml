// The About window: name, version and description; "Закрыть" and Esc raise close().
import QtQuick
import QtQuick.Window
import QtQuick.Layouts

Window {
    id: root
    title: "О программе"
    color: "#171c2b"
    width: 480
    height: Math.max(content.implicitHeight, 1)
    minimumWidth: Math.max(heading.implicitWidth, versionLine.implicitWidth, 150) + 48
    minimumHeight: content.implicitHeight

    property string version: ""
    // Host of the product's web site shown after "сайт: " (a configuration value).
    property string site_host: "vistrel.ru"

    signal close()

    FocusScope {
        id: content
        anchors.fill: parent
        activeFocusOnTab: true
        implicitHeight: column.implicitHeight + 48

        Keys.onPressed: function (event) {
            if (event.key === Qt.Key_Escape && event.modifiers === Qt.NoModifier) {
                event.accepted = true
                root.close()
            }
        }

        MouseArea {
            anchors.fill: parent
            onPressed: function (mouse) {
                content.forceActiveFocus()
                mouse.accepted = false
            }
        }

        ColumnLayout {
            id: column
            x: 24
            y: 24
            width: root.width - 48
            height: root.height - 48
            spacing: 10

            Text {
                id: heading
                text: "Kevrolin client"
                textFormat: Text.PlainText
                font.pixelSize: 20
                font.weight: 700
                color: "#f3f6fb"
            }
            Text {
                id: versionLine
                text: "Версия " + root.version
                textFormat: Text.PlainText
                font.pixelSize: 15
                color: "#dfe5ef"
            }
            Text {
                id: description
                Layout.fillWidth: true
                text: "Клиент сборки школьных фотоальбомов: подготовка и загрузка фото, AI-ретушь, шаблоны, вёрстка макетов и выгрузка на сервер.\nОбновления: меню «Файл»,\nсайт: " + root.site_host
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pixelSize: 13
                color: "#9fb0c8"
            }
            Item {
                Layout.fillHeight: true
                Layout.minimumHeight: 0
                Layout.preferredHeight: 0
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.minimumWidth: 150
                Layout.preferredHeight: 40
                Layout.maximumHeight: 40
                spacing: 10

                Item {
                    Layout.fillWidth: true
                }
                Rectangle {
                    id: closeButton
                    objectName: "closeButton"
                    Layout.preferredWidth: 140
                    Layout.preferredHeight: 40
                    radius: 8
                    color: closeArea.pressed ? "#3a4254" : "#2e3547"

                    Text {
                        anchors.centerIn: parent
                        text: "Закрыть"
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        color: "#dfe5ef"
                    }
                    MouseArea {
                        id: closeArea
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.close()
                    }
                }
            }
        }
    }
}

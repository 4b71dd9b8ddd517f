import QtQuick
import QtQuick.Layouts

// The 30 px strip under the banner: "Файл", "О программе" and the account name.
Rectangle {
    id: strip

    property bool loggedIn: false
    property string accountName: ""

    signal newOrder()
    signal chooseOrderFolder()
    signal logout()
    signal checkUpdates()
    signal quit()
    signal showAbout()

    implicitHeight: 30
    color: "#f7f8fb"

    Rectangle {
        y: 29
        width: strip.width
        height: 1
        color: "#d5dae4"
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 0
        spacing: 2

        Loader {
            active: strip.loggedIn
            visible: active
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: item ? (item as Item).implicitWidth : 0
            Layout.preferredHeight: 24
            sourceComponent: Item {
                id: fileMenu

                property bool menu_open: false
                property var popupHandle: null

                objectName: "fileMenu"
                implicitWidth: fileBox.implicitWidth
                implicitHeight: 24

                function toggle() {
                    if (fileMenu.menu_open) {
                        const shown = fileMenu.popupHandle
                        fileMenu.popupHandle = null
                        if (shown)
                            shown.close()
                        return
                    }
                    if (fileMenu.popupHandle) {
                        const stale = fileMenu.popupHandle
                        fileMenu.popupHandle = null
                        stale.close()
                    }
                    const p = popupComponent.createObject(fileMenu, { x: 0, y: 26 })
                    fileMenu.popupHandle = p
                    p.open()
                }

                MainMenuItemBox {
                    id: fileBox
                    anchors.fill: parent
                    label: "Файл"
                    held: fileMenu.menu_open
                    onClicked: fileMenu.toggle()
                }

                // Reads outer ids: excepted from one check (MainWindow.qml says why).
                // qmllint disable unqualified
                Component {
                    id: popupComponent
                    MainMenuFilePopup {
                        id: filePopup
                        onAboutToShow: fileMenu.menu_open = true
                        onClosed: {
                            fileMenu.menu_open = false
                            if (fileMenu.popupHandle === filePopup)
                                fileMenu.popupHandle = null
                            filePopup.destroy()
                        }
                        // On the next turn of the loop, once the click on the entry is over:
                        // a request may run a modal dialog with a loop of its own, during
                        // which the closed popup goes.
                        onNewOrder: Qt.callLater(strip.newOrder)
                        onChooseOrderFolder: Qt.callLater(strip.chooseOrderFolder)
                        onLogout: Qt.callLater(strip.logout)
                        onCheckUpdates: Qt.callLater(strip.checkUpdates)
                        onQuit: Qt.callLater(strip.quit)
                    }
                }
                // qmllint enable unqualified
            }
        }

        Loader {
            active: strip.loggedIn
            visible: active
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: item ? (item as MainMenuItemBox).implicitWidth : 0
            Layout.preferredHeight: 24
            // qmllint disable unqualified
            sourceComponent: MainMenuItemBox {
                objectName: "aboutMenu"
                label: "О программе"
                onClicked: strip.showAbout()
            }
            // qmllint enable unqualified
        }

        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Layout.preferredWidth: 0
        }

        Loader {
            active: strip.loggedIn && strip.accountName !== ""
            visible: active
            Layout.preferredWidth: item ? Math.ceil((item as Text).implicitWidth) : 0
            Layout.minimumWidth: item ? Math.ceil((item as Text).implicitWidth) : 0
            Layout.preferredHeight: 30
            // qmllint disable unqualified
            sourceComponent: Text {
                objectName: "accountLabel"
                text: strip.accountName
                textFormat: Text.PlainText
                color: "#77839e"
                font.pixelSize: 12
                verticalAlignment: Text.AlignVCenter
            }
            // qmllint enable unqualified
        }

        Item {
            Layout.preferredWidth: 8
            Layout.minimumWidth: 8
            Layout.maximumWidth: 8
        }
    }
}

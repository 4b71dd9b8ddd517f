import QtQuick

// Sign-in card shown while no session is open. The texts of both fields live
// in the window's properties so they survive the view being rebuilt.
Item {
    id: view

    property string loginName: ""
    property string password: ""
    property string loginError: ""
    property bool loginBusy: false

    signal loginNameEdited(string text)
    signal passwordEdited(string text)
    signal loginRequested(string login, string password)
    signal pasteRequested(int field)

    implicitWidth: 0
    implicitHeight: 0

    // Control+"м" (the V key on a Russian layout) pastes into the focused field.
    function handlePasteKey(event) {
        if (!(event.modifiers & Qt.ControlModifier))
            return
        if (event.modifiers & Qt.ShiftModifier)
            return
        if (event.text !== "м")
            return
        let field = 0
        if (nameRow.field.activeFocus)
            field = 1
        else if (passwordRow.field.activeFocus)
            field = 2
        if (field === 0)
            return
        view.pasteRequested(field)
        event.accepted = true
    }

    Item {
        id: keyScope
        objectName: "loginKeyScope"
        anchors.fill: parent
        activeFocusOnTab: true
        Keys.onPressed: (event) => view.handlePasteKey(event)

        MouseArea {
            anchors.fill: parent
            onPressed: keyScope.forceActiveFocus(Qt.MouseFocusReason)
        }

        Rectangle {
            id: card
            objectName: "loginCard"
            width: 460
            height: 430
            x: (view.width - 460) / 2
            y: (view.height - 430) / 2
            color: "#2a3040"
            radius: 14
            border.width: 1
            border.color: "#3a4150"

            // The text cells share whatever height the fixed cells leave, in
            // equal parts; each text sits at the top of its cell.
            readonly property int cellCount: 6 + (view.loginError !== "" ? 1 : 0) + (view.loginBusy ? 1 : 0)
            readonly property int textCellCount: 2 + (view.loginError !== "" ? 1 : 0) + (view.loginBusy ? 1 : 0)
            readonly property real textHeights: heading.implicitHeight + slogan.implicitHeight
                + (errorLoader.item ? (errorLoader.item as Item).implicitHeight : 0)
                + (busyLoader.item ? (busyLoader.item as Item).implicitHeight : 0)
            readonly property real share: Math.max(0, (430 - 68) - (16 + 46 * 3) - textHeights
                                                   - 10 * (cellCount - 1)) / textCellCount

            Column {
                x: 34
                y: 34
                width: 392
                spacing: 10

                Item {
                    width: 392
                    height: heading.implicitHeight + card.share
                    Text {
                        id: heading
                        width: 392
                        text: "Kevrolin"
                        textFormat: Text.PlainText
                        color: "#e02b2b"
                        font.pixelSize: 34
                        font.weight: 700
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.NoWrap
                    }
                }

                Item {
                    width: 392
                    height: slogan.implicitHeight + card.share
                    Text {
                        id: slogan
                        width: 392
                        text: "Vistrel — школьные альбомы от съёмки до печати"
                        textFormat: Text.PlainText
                        color: "#77839e"
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.NoWrap
                    }
                }

                Item {
                    width: 392
                    height: 16
                }

                LoginFieldRow {
                    id: nameRow
                    objectName: "loginNameRow"
                    field.objectName: "loginNameField"
                    width: 392
                    height: 46
                    label: "Логин:"
                    placeholder: "почта студии"
                    value: view.loginName
                    onEdited: (text) => view.loginNameEdited(text)
                    onKeyPressed: (event) => view.handlePasteKey(event)
                }

                LoginFieldRow {
                    id: passwordRow
                    objectName: "passwordRow"
                    field.objectName: "passwordField"
                    width: 392
                    height: 46
                    label: "Пароль:"
                    placeholder: "••••••"
                    masked: true
                    value: view.password
                    onEdited: (text) => view.passwordEdited(text)
                    onKeyPressed: (event) => view.handlePasteKey(event)
                }

                Loader {
                    id: errorLoader
                    active: view.loginError !== ""
                    visible: active
                    width: 392
                    height: item ? (item as Item).implicitHeight + card.share : 0
                    sourceComponent: Item {
                        implicitHeight: errorText.implicitHeight
                        Text {
                            id: errorText
                            objectName: "loginErrorLine"
                            width: 392
                            // Reads outer ids: excepted from one check (MainWindow.qml says why).
                            text: view.loginError // qmllint disable unqualified
                            textFormat: Text.PlainText
                            color: "#ff8a8a"
                            font.pixelSize: 13
                            wrapMode: Text.WordWrap
                        }
                    }
                }

                Item {
                    width: 392
                    height: 46

                    Rectangle {
                        objectName: "loginButton"
                        anchors.fill: parent
                        visible: !view.loginBusy
                        radius: 8
                        color: (buttonTouch.pressed || buttonTouch.containsMouse) ? "#c01f1f" : "#e02b2b"

                        Text {
                            x: (392 - width) / 2
                            y: (46 - height) / 2
                            text: "Войти"
                            textFormat: Text.PlainText
                            color: "#ffffff"
                            font.pixelSize: 16
                            font.weight: 600
                        }

                        MouseArea {
                            id: buttonTouch
                            anchors.fill: parent
                            hoverEnabled: true
                            onClicked: view.loginRequested(nameRow.field.text, passwordRow.field.text)
                        }
                    }
                }

                Loader {
                    id: busyLoader
                    active: view.loginBusy
                    visible: active
                    width: 392
                    height: item ? (item as Item).implicitHeight + card.share : 0
                    sourceComponent: Item {
                        implicitHeight: busyText.implicitHeight
                        Text {
                            id: busyText
                            objectName: "loginBusyLine"
                            width: 392
                            text: "Входим…"
                            textFormat: Text.PlainText
                            color: "#77839e"
                            horizontalAlignment: Text.AlignHCenter
                        }
                    }
                }
            }
        }
    }
}

// The build options dialog (vignettes or teachers' spreads): layout and looks only. The four
// options, the texts the shell sets for the kind of build and the build callback live on the
// C++ object `form`, as the template dialogs have it.
//
// objectNames for tests: content, page, pageScroll, aiFaceCheck, portraitBooksCheck, multRow,
// multLabel, multField, multHelp, maskRow, maskLabel, maskField, maskHelp, hintLine (only
// while shown), buttonRow, buildButton, buildLabel, cancelButton, cancelLabel.
import QtQuick
import Kevrolin.Forms
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "templates"

ApplicationWindow {
    id: root
    required property BuildOptionsForm form

    title: form.title_text
    color: "#232837"
    width: 560
    height: 400
    minimumWidth: 480
    minimumHeight: 300
    font.pixelSize: 12

    palette {
        window: "#232837"
        windowText: "#ffffff"
        base: "#1a1f2b"
        alternateBase: "#20263a"
        text: "#ffffff"
        button: "#2e3547"
        buttonText: "#ffffff"
        brightText: "#ffffff"
        highlight: "#4d6fd6"
        highlightedText: "#ffffff"
        light: "#4a5266"
        midlight: "#3a4254"
        mid: "#4a5266"
        dark: "#aab4c8"
        shadow: "#10131b"
        placeholderText: "#9aa6bd"
        toolTipBase: "#2e3547"
        toolTipText: "#ffffff"
    }

    // The label of a row: exactly 300 wide, as tall as its row, text centred vertically.
    component RowLabel: Text {
        Layout.preferredWidth: 300
        Layout.minimumWidth: 300
        Layout.maximumWidth: 300
        Layout.fillHeight: true
        textFormat: Text.PlainText
        wrapMode: Text.NoWrap
        verticalAlignment: Text.AlignVCenter
        color: "#dfe5ef"
        Accessible.name: text
    }
    // A help text or the hint line: its text at the top of whatever height it gets.
    component NoteText: Text {
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: implicitHeight
        Layout.preferredHeight: implicitHeight
        verticalAlignment: Text.AlignTop
        textFormat: Text.PlainText
        Accessible.name: text
    }

    FocusScope {
        id: content
        objectName: "content"
        anchors.fill: parent
        focus: true

        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Escape && event.modifiers === Qt.NoModifier) {
                event.accepted = true
                root.close()
            }
        }

        // Where the window is lower than the column needs (the hint line at the minimum
        // height), the page scrolls: no entry runs under the buttons and none is cut off.
        Flickable {
            id: page
            objectName: "page"
            anchors.fill: parent
            clip: true
            contentWidth: width
            contentHeight: Math.max(height, Math.ceil(column.implicitHeight) + 40)
            flickableDirection: Flickable.VerticalFlick
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentHeight > height
            // Shown only while the page is taller than the window, slim so that it hides
            // little of the fields under it.
            ScrollBar.vertical: ScrollBar {
                objectName: "pageScroll"
                policy: page.contentHeight > page.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                padding: 0
                contentItem: Rectangle {
                    implicitWidth: 5
                    radius: 2
                    color: "#6b7590"
                }
            }

            MouseArea {
                width: page.contentWidth
                height: page.contentHeight
                onPressed: (mouse) => { content.forceActiveFocus(); mouse.accepted = false }
            }

            ColumnLayout {
                id: column
                x: 20
                y: 20
                width: page.width - 40
                height: page.contentHeight - 40
                spacing: 10

                TemplateCheckBox {
                    objectName: "aiFaceCheck"
                    text: "AI выравнивание по лицу"
                    font.pixelSize: 14
                    shown: root.form.ai_face
                    onEdited: (checked) => root.form.ai_face = checked
                }
                TemplateCheckBox {
                    objectName: "portraitBooksCheck"
                    text: "портрет с учетом книг"
                    font.pixelSize: 14
                    shown: root.form.portrait_books
                    onEdited: (checked) => root.form.portrait_books = checked
                }

                RowLayout {
                    objectName: "multRow"
                    Layout.fillWidth: true
                    // Below 510 the line edit keeps its minimum and runs past the column's edge;
                    // the other entries keep the column's width.
                    Layout.minimumWidth: 0
                    spacing: 10
                    RowLabel {
                        objectName: "multLabel"
                        text: "Высота кропа = Высота лица * (2.0–2.8):"
                    }
                    TemplateTextField {
                        objectName: "multField"
                        // As tall as its row, like the label beside it.
                        Layout.fillHeight: true
                        shown: root.form.mult
                        onEdited: (text) => root.form.mult = text
                    }
                }
                NoteText {
                    objectName: "multHelp"
                    text: "Определяет количество места над головой"
                    wrapMode: Text.NoWrap
                    font.pixelSize: 12
                    color: "#9fb0c8"
                }

                RowLayout {
                    objectName: "maskRow"
                    Layout.fillWidth: true
                    // Below 510 the line edit keeps its minimum and runs past the column's edge;
                    // the other entries keep the column's width.
                    Layout.minimumWidth: 0
                    spacing: 10
                    RowLabel {
                        objectName: "maskLabel"
                        text: "Маска пропуска:"
                    }
                    TemplateTextField {
                        objectName: "maskField"
                        // As tall as its row, like the label beside it.
                        Layout.fillHeight: true
                        shown: root.form.mask
                        onEdited: (text) => root.form.mask = text
                    }
                }
                NoteText {
                    objectName: "maskHelp"
                    text: "Маска пропуска мест для виньеток.\nimg_1_[12] - в первой строке пропускаем 1 и 2 место,\nimg_1_* - пропускаем всю первую строку"
                    wrapMode: Text.WordWrap
                    font.pixelSize: 12
                    color: "#9fb0c8"
                }

                Loader {
                    id: hintLoader
                    Layout.fillWidth: true
                    Layout.fillHeight: active
                    active: root.form.shows_hint_line
                    // The form's value, read here where the linter checks it.
                    readonly property string hintText: root.form.hint_text
                    visible: active
                    sourceComponent: Text {
                        objectName: "hintLine"
                        // Reads outer ids: excepted from one check (MainWindow.qml says why).
                        text: hintLoader.hintText // qmllint disable unqualified
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        verticalAlignment: Text.AlignTop
                        font.pixelSize: 13
                        color: "#ff8a8a"
                        Accessible.name: text
                    }
                }

                RowLayout {
                    objectName: "buttonRow"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 46
                    Layout.minimumHeight: 46
                    Layout.maximumHeight: 46
                    spacing: 10

                    Rectangle {
                        objectName: "buildButton"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.minimumWidth: Math.ceil(buildLabel.implicitWidth)
                        radius: 8
                        border.width: 0
                        color: buildArea.pressed ? "#c01f1f" : "#e02b2b"
                        Text {
                            id: buildLabel
                            objectName: "buildLabel"
                            x: (parent.width - width) / 2
                            y: (46 - height) / 2
                            width: Math.ceil(implicitWidth)
                            text: root.form.action_text
                            textFormat: Text.PlainText
                            font.pixelSize: 15
                            font.weight: 600
                            color: "#ffffff"
                            Accessible.name: text
                        }
                        MouseArea {
                            id: buildArea
                            anchors.fill: parent
                            acceptedButtons: Qt.LeftButton
                            onClicked: root.form.build_clicked()
                        }
                    }
                    Rectangle {
                        objectName: "cancelButton"
                        Layout.preferredWidth: 120
                        Layout.minimumWidth: 120
                        Layout.maximumWidth: 120
                        Layout.fillHeight: true
                        radius: 8
                        border.width: 0
                        color: cancelArea.pressed ? "#3a4254" : "#2e3547"
                        Text {
                            objectName: "cancelLabel"
                            x: (parent.width - width) / 2
                            y: (46 - height) / 2
                            width: Math.ceil(implicitWidth)
                            text: "Отмена"
                            textFormat: Text.PlainText
                            font.pixelSize: 15
                            color: "#dfe5ef"
                            Accessible.name: text
                        }
                        MouseArea {
                            id: cancelArea
                            anchors.fill: parent
                            acceptedButtons: Qt.LeftButton
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.close()
                        }
                    }
                }
            }
        }
    }
}

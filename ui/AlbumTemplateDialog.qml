// The album template dialog: layout and looks only. Every value, every rule (the height, which
// section and rows exist, the spin box bounds) and the create_template callback live on the C++
// object `form` (the dialog's interface, whose property names clash with a window's own).
//
// objectNames for tests (parts inside a Loader exist only while shown): content, heading,
// typeCombo, formArea, formColumn, folderSection, standardSection, normalSection (with their
// own rows: locCombo, coverCombo, pagesSpin, commonSpin, vinCombo, teacherCombo, childrenSpin,
// coverNCombo, pagesNSpin, commonNSpin, teacherNCombo, leftOnlyCheck, papkaCoverCheck,
// papkaSpreadCheck), strokeGroup, colorField, borderField, errorLine, createButton, note.
import QtQuick
import Kevrolin.Forms
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "templates"

ApplicationWindow {
    id: root
    required property AlbumTemplateForm form

    title: "Создать шаблон альбома"
    color: "#232837"
    width: 580
    minimumWidth: 560
    // The height rule's value, raised where the form column would not fit the form area (a
    // section's rows taller than the rule allows for, an error line): the error line must
    // never need scrolling to be seen.
    readonly property int fittedHeight: Math.max(form.window_height, Math.ceil(
        40 + 4 * 10 + heading.implicitHeight + typeRow.implicitHeight + 46 + note.implicitHeight
        + formColumn.implicitHeight))
    height: fittedHeight
    // Where the screen or the placement gives less than the fitted height, the form area
    // scrolls; the heading, the type row, the button and the note always stay in view.
    minimumHeight: Math.min(fittedHeight, Math.ceil(40 + 4 * 10 + heading.implicitHeight
        + typeRow.implicitHeight + 46 + note.implicitHeight + 120))
    maximumHeight: fittedHeight
    font.pixelSize: 12

    // A dark scheme on every control: the titles and check box texts take windowText.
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

    // Spin boxes take typed digits only when they lose focus; the button takes none.
    function commitTyped() {
        for (const loader of [folderLoader, standardLoader, normalLoader]) {
            if (loader.item)
                loader.item.commitTyped()
        }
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

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 20
            spacing: 10

            Text {
                id: heading
                objectName: "heading"
                Layout.fillWidth: true
                text: "Параметры шаблона альбома"
                textFormat: Text.PlainText
                font.pixelSize: 18
                font.weight: 700
                color: "#f3f6fb"
            }

            TemplateOptionRow {
                id: typeRow
                label: "Тип альбома:"
                TemplateComboBox {
                    objectName: "typeCombo"
                    model: ["Стандартный", "Нормальный", "Папка", "Нормальный разные развороты",
                            "Стандартный разные развороты"]
                    shown: root.form.type
                    onChosen: (index) => root.form.type = index
                }
            }

            Flickable {
                id: formArea
                objectName: "formArea"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 0
                Layout.preferredHeight: 0
                clip: true
                contentWidth: width
                contentHeight: formColumn.implicitHeight
                flickableDirection: Flickable.VerticalFlick
                boundsBehavior: Flickable.StopAtBounds
                // Slim, so that it hides little of the fields under it; shown while the form
                // is taller than the area (a long error line), so that the rest is found.
                ScrollBar.vertical: ScrollBar {
                    id: formScroll
                    policy: formArea.contentHeight > formArea.height ? ScrollBar.AlwaysOn
                                                                      : ScrollBar.AsNeeded
                    padding: 0
                    contentItem: Rectangle {
                        implicitWidth: 5
                        radius: 2
                        color: "#6b7590"
                        opacity: formScroll.policy === ScrollBar.AlwaysOn
                                 || (formScroll.active && formScroll.size < 1.0) ? 1 : 0
                    }
                }

                ColumnLayout {
                    id: formColumn
                    objectName: "formColumn"
                    width: formArea.width
                    spacing: 10

                    Loader {
                        id: folderLoader
                        Layout.fillWidth: true
                        active: root.form.shows_folder
                        visible: active
                        // Reads outer ids: excepted from one check (MainWindow.qml says why).
                        sourceComponent: AlbumFolderSection { form: root.form } // qmllint disable unqualified
                    }
                    Loader {
                        id: standardLoader
                        Layout.fillWidth: true
                        active: root.form.shows_standard
                        visible: active
                        sourceComponent: AlbumStandardSection { form: root.form } // qmllint disable unqualified
                    }
                    Loader {
                        id: normalLoader
                        Layout.fillWidth: true
                        active: root.form.shows_normal
                        visible: active
                        sourceComponent: AlbumNormalSection { form: root.form } // qmllint disable unqualified
                    }

                    TemplateGroupBox {
                        objectName: "strokeGroup"
                        titleObjectName: "strokeTitleLine"
                        title: "Оформление"

                        ColumnLayout {
                            width: parent.width
                            spacing: 8

                            TemplateOptionRow {
                                label: "Цвет обводки (#RRGGBB):"
                                TemplateTextField {
                                    objectName: "colorField"
                                    shown: root.form.color
                                    onEdited: (text) => root.form.color = text
                                }
                            }
                            TemplateOptionRow {
                                label: "Толщина обводки, мм:"
                                TemplateTextField {
                                    objectName: "borderField"
                                    shown: root.form.border
                                    onEdited: (text) => root.form.border = text
                                }
                            }
                        }
                    }

                    Loader {
                        id: errorLoader
                        Layout.fillWidth: true
                        active: root.form.shows_error_line
                        // The form's value, read here where the linter checks it.
                        readonly property string errorText: root.form.error_text
                        visible: active
                        sourceComponent: Text {
                            objectName: "errorLine"
                            text: errorLoader.errorText // qmllint disable unqualified
                            textFormat: Text.PlainText
                            wrapMode: Text.WordWrap
                            font.pixelSize: 13
                            color: "#ff8a8a"
                            Accessible.name: text
                        }
                    }
                }
            }

            Rectangle {
                objectName: "createButton"
                Layout.fillWidth: true
                Layout.preferredHeight: 46
                Layout.minimumHeight: 46
                Layout.maximumHeight: 46
                radius: 8
                border.width: 0
                color: createArea.pressed ? "#c01f1f" : "#e02b2b"

                Text {
                    objectName: "createLabel"
                    x: (parent.width - width) / 2
                    y: (46 - height) / 2
                    width: Math.ceil(implicitWidth)
                    text: "Создать шаблон"
                    textFormat: Text.PlainText
                    font.pixelSize: 15
                    font.weight: 600
                    color: "#ffffff"
                    Accessible.name: text
                }
                MouseArea {
                    id: createArea
                    anchors.fill: parent
                    acceptedButtons: Qt.LeftButton
                    onClicked: {
                        root.commitTyped()
                        root.form.create_clicked()
                    }
                }
            }

            Text {
                id: note
                objectName: "note"
                Layout.fillWidth: true
                text: "Готовый template.sla появится в каталоге album\\albumlayouts. Дальше его можно загрузить в заказ командой «Загрузить шаблон альбома»."
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pixelSize: 12
                color: "#9aa6bd"
            }
        }
    }
}

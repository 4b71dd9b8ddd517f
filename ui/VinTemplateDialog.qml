// The vignette template dialog: layout and looks only. Every value, which kind-dependent rows
// exist and the create_template callback live on the C++ object `form` (the dialog's
// interface, whose property names clash with a window's own).
//
// objectNames for tests (parts inside a Loader exist only while shown): content, heading,
// typeCombo, formatRow, formatCombo, classTeacherCheck, viewRow, viewCombo, gridGroup,
// rowsSpin, colsSpin, aspectCombo, marginsGroup, captionSpin, sideSpin, tbSpin, colorField,
// borderField, errorLine, createButton, createLabel, note.
import QtQuick
import Kevrolin.Forms
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "templates"

ApplicationWindow {
    id: root
    required property VinTemplateForm form

    title: "Шаблон виньеток"
    color: "#232837"
    width: 580
    height: 720
    minimumWidth: 560
    // The page scrolls where the screen or the placement gives less than the column needs,
    // so the minimum keeps only the dialog usable (92 % of the main window on a 1024 × 600
    // screen is 496).
    minimumHeight: 360
    font.pixelSize: 12

    // The same dark scheme as the album template dialog.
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
        for (const spin of [rowsSpin, colsSpin, captionSpin, sideSpin, tbSpin])
            spin.commitTyped()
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

            // A click on the background takes the focus back from the fields.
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

                Text {
                    objectName: "heading"
                    Layout.fillWidth: true
                    text: "Параметры шаблона виньеток"
                    textFormat: Text.PlainText
                    font.pixelSize: 18
                    font.weight: 700
                    color: "#f3f6fb"
                    Accessible.name: text
                }

                TemplateOptionRow {
                    label: "Что генерировать:"
                    TemplateComboBox {
                        objectName: "typeCombo"
                        model: ["Стандартные виньетки", "Учительский разворот"]
                        shown: root.form.type
                        onChosen: (index) => root.form.type = index
                    }
                }

                Loader {
                    id: formatLoader
                    Layout.fillWidth: true
                    active: root.form.shows_format_row
                    // The form's value, read here where the linter checks it.
                    readonly property int format: root.form.format
                    visible: active
                    sourceComponent: TemplateOptionRow {
                        objectName: "formatRow"
                        label: "Формат:"
                        TemplateComboBox {
                            objectName: "formatCombo"
                            model: ["Альбом", "Папка"]
                            // Reads outer ids: excepted from one check (MainWindow.qml says why).
                            shown: formatLoader.format // qmllint disable unqualified
                            onChosen: (index) => root.form.format = index
                        }
                    }
                }
                Loader {
                    id: klassLoader
                    Layout.fillWidth: true
                    active: root.form.shows_class_teacher_row
                    readonly property bool klass: root.form.klass
                    visible: active
                    sourceComponent: TemplateCheckBox {
                        objectName: "classTeacherCheck"
                        text: "Классный руководитель на страницу"
                        shown: klassLoader.klass // qmllint disable unqualified
                        onEdited: (checked) => root.form.klass = checked
                    }
                }
                Loader {
                    id: viewLoader
                    Layout.fillWidth: true
                    active: root.form.vin_view_row_visible
                    readonly property int view: root.form.view
                    visible: active
                    sourceComponent: TemplateOptionRow {
                        objectName: "viewRow"
                        label: "Вид:"
                        TemplateComboBox {
                            objectName: "viewCombo"
                            model: ["На разворот", "На правую страницу"]
                            shown: viewLoader.view // qmllint disable unqualified
                            onChosen: (index) => root.form.view = index
                        }
                    }
                }

                TemplateGroupBox {
                    objectName: "gridGroup"
                    titleObjectName: "gridTitleLine"
                    title: "Сетка"
                    Layout.fillHeight: true
                    Layout.minimumHeight: implicitHeight

                    ColumnLayout {
                        width: parent.width
                        spacing: 8

                        TemplateOptionRow {
                            label: "Строк:"
                            TemplateSpinBox {
                                id: rowsSpin
                                objectName: "rowsSpin"
                                from: 1
                                to: 30
                                shown: root.form.rows
                                onEdited: (value) => root.form.rows = value
                            }
                        }
                        TemplateOptionRow {
                            label: "Столбцов:"
                            TemplateSpinBox {
                                id: colsSpin
                                objectName: "colsSpin"
                                from: 1
                                to: 30
                                shown: root.form.cols
                                onEdited: (value) => root.form.cols = value
                            }
                        }
                        TemplateOptionRow {
                            label: "Соотношение сторон:"
                            TemplateComboBox {
                                objectName: "aspectCombo"
                                model: ["2/3", "3/4", "5/6", "1/1"]
                                shown: root.form.aspect
                                onChosen: (index) => root.form.aspect = index
                            }
                        }
                    }
                }

                TemplateGroupBox {
                    objectName: "marginsGroup"
                    titleObjectName: "marginsTitleLine"
                    title: "Отступы и оформление"
                    Layout.fillHeight: true
                    Layout.minimumHeight: implicitHeight

                    ColumnLayout {
                        width: parent.width
                        spacing: 8

                        TemplateOptionRow {
                            label: "Высота подписи (мм):"
                            TemplateSpinBox {
                                id: captionSpin
                                objectName: "captionSpin"
                                from: 7
                                to: 24
                                shown: root.form.caption
                                onEdited: (value) => root.form.caption = value
                            }
                        }
                        TemplateOptionRow {
                            label: "Бока (мм):"
                            TemplateSpinBox {
                                id: sideSpin
                                objectName: "sideSpin"
                                from: 5
                                to: 30
                                shown: root.form.side
                                onEdited: (value) => root.form.side = value
                            }
                        }
                        TemplateOptionRow {
                            label: "Верх/низ (мм):"
                            TemplateSpinBox {
                                id: tbSpin
                                objectName: "tbSpin"
                                from: 5
                                to: 30
                                shown: root.form.tb
                                onEdited: (value) => root.form.tb = value
                            }
                        }
                        TemplateOptionRow {
                            label: "Цвет обводки:"
                            TemplateTextField {
                                objectName: "colorField"
                                shown: root.form.color
                                onEdited: (text) => root.form.color = text
                            }
                        }
                        TemplateOptionRow {
                            label: "Толщина (мм):"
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

                Rectangle {
                    objectName: "createButton"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 46
                    Layout.minimumHeight: 46
                    Layout.maximumHeight: 46
                    Layout.minimumWidth: Math.ceil(createLabel.implicitWidth)
                    radius: 8
                    border.width: 0
                    color: createArea.pressed ? "#c01f1f" : "#e02b2b"

                    Text {
                        id: createLabel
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
                    objectName: "note"
                    Layout.fillWidth: true
                    text: "Готовый template_vin.sla (или template_vin_uch.sla) появится в каталоге album\\albumlayouts."
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.pixelSize: 12
                    color: "#9aa6bd"
                    Accessible.name: text
                }
            }
        }
    }
}

// The options of the normal album types (1 and 3): pupils, cover photos, spreads, common
// photo, teachers, and the left-only check box while the teachers have their own spread.
// Every widget shows and writes a property of `form`; the section keeps no value.
import QtQuick
import Kevrolin.Forms
import QtQuick.Layouts

TemplateGroupBox {
    id: section
    required property AlbumTemplateForm form
    objectName: "normalSection"
    titleObjectName: "normalTitleLine"
    title: "Содержание"

    function commitTyped() {
        childrenSpin.commitTyped()
        pagesNSpin.commitTyped()
        commonNSpin.commitTyped()
    }

    ColumnLayout {
        width: parent.width
        spacing: 8

        TemplateOptionRow {
            label: "Количество учеников:"
            TemplateSpinBox {
                id: childrenSpin
                objectName: "childrenSpin"
                from: 5
                to: 100
                shown: section.form.children
                onEdited: (value) => section.form.children = value
            }
        }
        TemplateOptionRow {
            label: "Фото на обложке:"
            TemplateComboBox {
                objectName: "coverNCombo"
                model: ["1", "2"]
                shown: section.form.cover_n
                onChosen: (index) => section.form.cover_n = index
            }
        }
        TemplateOptionRow {
            label: "Количество разворотов:"
            TemplateSpinBox {
                id: pagesNSpin
                objectName: "pagesNSpin"
                from: 10
                to: 30
                shown: section.form.pages_n
                onEdited: (value) => section.form.pages_n = value
            }
        }
        TemplateOptionRow {
            label: "Общее фото на развороте:"
            TemplateSpinBox {
                id: commonNSpin
                objectName: "commonNSpin"
                from: 2
                to: section.form.normal_common_max
                shown: section.form.common_n
                onEdited: (value) => section.form.common_n = value
            }
        }
        TemplateOptionRow {
            label: "Разворот для учителей:"
            TemplateComboBox {
                objectName: "teacherNCombo"
                model: ["нет", "отдельный"]
                shown: section.form.teacher_n
                onChosen: (index) => section.form.teacher_n = index
            }
        }
        Loader {
            id: leftOnlyLoader
            objectName: "leftOnlyLoader"
            Layout.fillWidth: true
            active: section.form.shows_left_only_row
            // The form's value, read here where the linter checks it.
            readonly property bool leftOnly: section.form.left_only
            visible: active
            sourceComponent: TemplateCheckBox {
                objectName: "leftOnlyCheck"
                text: "Только классный руководитель слева"
                // Reads outer ids: excepted from one check (MainWindow.qml says why).
                shown: leftOnlyLoader.leftOnly // qmllint disable unqualified
                onEdited: (checked) => section.form.left_only = checked
            }
        }
    }
}

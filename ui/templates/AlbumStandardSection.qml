// The options of the standard album types (0 and 4): where the portrait goes, the cover
// photos while the portrait is on the spread, spreads, common photo, vignettes, teachers.
// Every widget shows and writes a property of `form`; the section keeps no value.
import QtQuick
import Kevrolin.Forms
import QtQuick.Layouts

TemplateGroupBox {
    id: section
    required property AlbumTemplateForm form
    objectName: "standardSection"
    titleObjectName: "standardTitleLine"
    title: "Содержание"

    function commitTyped() {
        pagesSpin.commitTyped()
        commonSpin.commitTyped()
    }

    ColumnLayout {
        width: parent.width
        spacing: 8

        TemplateOptionRow {
            label: "Расположение портрета:"
            TemplateComboBox {
                objectName: "locCombo"
                model: ["на обложке", "на развороте"]
                shown: section.form.loc
                onChosen: (index) => section.form.loc = index
            }
        }
        Loader {
            id: coverRowLoader
            objectName: "coverRowLoader"
            Layout.fillWidth: true
            active: section.form.shows_cover_row
            // The form's value, read here where the linter checks it.
            readonly property int cover: section.form.cover
            visible: active
            sourceComponent: TemplateOptionRow {
                label: "Фото на обложке:"
                TemplateComboBox {
                    objectName: "coverCombo"
                    model: ["1", "2"]
                    // Reads outer ids: excepted from one check (MainWindow.qml says why).
                    shown: coverRowLoader.cover // qmllint disable unqualified
                    onChosen: (index) => section.form.cover = index
                }
            }
        }
        TemplateOptionRow {
            label: "Количество разворотов:"
            TemplateSpinBox {
                id: pagesSpin
                objectName: "pagesSpin"
                from: 2
                to: 30
                shown: section.form.pages
                onEdited: (value) => section.form.pages = value
            }
        }
        TemplateOptionRow {
            label: "Общее фото на развороте:"
            TemplateSpinBox {
                id: commonSpin
                objectName: "commonSpin"
                from: 2
                to: section.form.standard_common_max
                shown: section.form.common
                onEdited: (value) => section.form.common = value
            }
        }
        TemplateOptionRow {
            label: "Расположение виньеток:"
            TemplateComboBox {
                objectName: "vinCombo"
                model: ["на страницу", "разворотот"]
                shown: section.form.vin
                onChosen: (index) => section.form.vin = index
            }
        }
        TemplateOptionRow {
            label: "Разворот для учителей:"
            TemplateComboBox {
                objectName: "teacherCombo"
                model: ["нет", "отдельный"]
                shown: section.form.teacher
                onChosen: (index) => section.form.teacher = index
            }
        }
    }
}

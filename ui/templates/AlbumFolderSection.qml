// The options of the folder type (2): the portrait on the cover, on the spread, both or
// neither. Both check boxes show and write properties of `form`.
import QtQuick
import Kevrolin.Forms
import QtQuick.Layouts

TemplateGroupBox {
    id: section
    required property AlbumTemplateForm form
    objectName: "folderSection"
    titleObjectName: "folderTitleLine"
    title: "Портреты"

    function commitTyped() {
    }

    ColumnLayout {
        width: parent.width
        spacing: 8

        TemplateCheckBox {
            objectName: "papkaCoverCheck"
            text: "Портрет на обложке"
            shown: section.form.papka_cover
            onEdited: (checked) => section.form.papka_cover = checked
        }
        TemplateCheckBox {
            objectName: "papkaSpreadCheck"
            text: "Портрет на развороте"
            shown: section.form.papka_spread
            onEdited: (checked) => section.form.papka_spread = checked
        }
    }
}

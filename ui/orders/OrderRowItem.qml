// One row of the order list: number, title, then school and status at the right end.
// Only a left double click (its second release inside the row) chooses the order.
import QtQuick
import QtQuick.Layouts

Item {
    id: rowItem
    property int rowIndex: -1
    property var row: ({ id: "", org_name: "", status: "", title: "" })
    signal chosen(int index)

    height: 48
    implicitWidth: 156 + Math.ceil(titleText.implicitWidth) + Math.ceil(schoolText.implicitWidth)
                   + Math.ceil(statusText.implicitWidth)

    Rectangle {
        anchors.fill: parent
        color: pointer.containsMouse || pointer.pressed ? "#333a4a" : "transparent"
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        hoverEnabled: true
        // Qt reports a double click on the second press; the choice waits for its release.
        property bool secondPress: false
        onDoubleClicked: secondPress = true
        onReleased: {
            if (secondPress && containsMouse)
                rowItem.chosen(rowItem.rowIndex)
            secondPress = false
        }
        onCanceled: secondPress = false
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        spacing: 16

        Item {
            Layout.preferredWidth: 64
            Layout.minimumWidth: 64
            Layout.maximumWidth: 64
            Layout.fillHeight: true
            clip: true
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: rowItem.row.id
                textFormat: Text.PlainText
                color: "#ff8a8a"
                font.weight: 600
                wrapMode: Text.NoWrap
            }
        }
        Text {
            id: titleText
            Layout.preferredWidth: Math.ceil(implicitWidth)
            Layout.minimumWidth: Math.ceil(implicitWidth)
            Layout.fillHeight: true
            verticalAlignment: Text.AlignVCenter
            text: rowItem.row.title
            textFormat: Text.PlainText
            color: "#eef2f8"
            wrapMode: Text.NoWrap
        }
        Item {
            Layout.fillWidth: true
            Layout.preferredWidth: 0
        }
        Text {
            id: schoolText
            Layout.preferredWidth: Math.ceil(implicitWidth)
            Layout.minimumWidth: Math.ceil(implicitWidth)
            Layout.fillHeight: true
            verticalAlignment: Text.AlignVCenter
            text: rowItem.row.org_name
            textFormat: Text.PlainText
            color: "#77839e"
            wrapMode: Text.NoWrap
        }
        Text {
            id: statusText
            Layout.preferredWidth: Math.ceil(implicitWidth)
            Layout.minimumWidth: Math.ceil(implicitWidth)
            Layout.fillHeight: true
            verticalAlignment: Text.AlignVCenter
            text: rowItem.row.status
            textFormat: Text.PlainText
            color: "#5fd07a"
            wrapMode: Text.NoWrap
        }
    }
}

// The order-choice window: a search box over the studio's orders in work. It only shows what
// its owner puts into `orders` and reports edits and double clicks; it filters nothing.
import QtQuick
import QtQuick.Window
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "orders"

Window {
    id: root
    title: "Выбор заказа"
    width: 1000
    height: 640
    // Within 92 % of the main window on a 1024 × 600 screen; the list scrolls.
    minimumWidth: 640
    minimumHeight: 400
    color: "#232837"

    property var orders
    property bool loading: false
    // Why the list could not be fetched; shown in place of the empty-list notice.
    property string error_text: ""

    signal search_changed(string text)
    signal order_chosen(int index)

    FocusScope {
        id: focusArea
        anchors.fill: parent
        focus: true
        activeFocusOnTab: true

        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Escape && event.modifiers === Qt.NoModifier) {
                event.accepted = true
                root.close()
            }
        }

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton
            onPressed: (mouse) => { focusArea.forceActiveFocus(); mouse.accepted = false }
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 16
            spacing: 12

            RowLayout {
                Layout.fillWidth: true
                Layout.fillHeight: false
                spacing: 10

                Text {
                    Layout.preferredWidth: Math.ceil(implicitWidth)
                    Layout.minimumWidth: Math.ceil(implicitWidth)
                    Layout.fillHeight: true
                    verticalAlignment: Text.AlignVCenter
                    text: "Заказы студии:"
                    textFormat: Text.PlainText
                    font.pixelSize: 18
                    font.weight: 700
                    color: "#f3f6fb"
                    wrapMode: Text.NoWrap
                }
                Item { Layout.fillWidth: true; Layout.fillHeight: false }
                Rectangle {
                    Layout.preferredWidth: 320
                    Layout.minimumWidth: 320
                    Layout.maximumWidth: 320
                    Layout.preferredHeight: 40
                    Layout.minimumHeight: 40
                    color: "transparent"
                    radius: 8
                    border.width: 1
                    border.color: searchField.activeFocus ? "#e02b2b" : "#3a4150"

                    TextField {
                        id: searchField
                        x: 10
                        y: 0
                        width: 310
                        height: 40
                        placeholderText: "поиск по названию или школе"
                        onTextEdited: root.search_changed(text)
                    }
                }
            }

            Loader {
                Layout.fillWidth: true
                Layout.fillHeight: false
                active: root.loading
                visible: active
                sourceComponent: OrdersLoadingNotice {}
            }

            Rectangle {
                id: listFrame
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 160
                color: "#2a3040"
                radius: 10
                border.width: 1
                border.color: "#3a4150"

                Loader {
                    anchors.fill: parent
                    active: !root.loading && orderList.count === 0
                    visible: active
                    // qmllint disable unqualified
                    sourceComponent: OrdersEmptyNotice { failure: root.error_text }
                    // qmllint enable unqualified
                }

                ListView {
                    id: orderList
                    anchors.fill: parent
                    clip: true
                    model: root.orders
                    boundsBehavior: Flickable.StopAtBounds
                    currentIndex: -1
                    keyNavigationEnabled: false
                    Accessible.role: Accessible.List

                    delegate: OrderRowItem {
                        required property int index
                        required property var model
                        width: ListView.view.width
                        rowIndex: index
                        row: ({ id: model.id, org_name: model.org_name, status: model.status,
                                title: model.title })
                        onChosen: (i) => root.order_chosen(i)
                    }

                    ScrollBar.vertical: ScrollBar {
                        width: 14
                        policy: orderList.contentHeight > orderList.height ? ScrollBar.AlwaysOn
                                                                           : ScrollBar.AlwaysOff
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.fillHeight: false
                spacing: 10
                Item { Layout.fillWidth: true; Layout.fillHeight: false }
                Text {
                    Layout.preferredWidth: Math.ceil(implicitWidth)
                    text: "Двойной клик по строке — выбрать папку и инициализировать"
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: "#77839e"
                    wrapMode: Text.NoWrap
                }
            }
        }
    }
}

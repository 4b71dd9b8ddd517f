// The AI-retouch window: the background cleanup and the fixed chain of effects with their
// switches and strengths, the order's status lines and the send button. It holds no rules:
// the owner fills the properties, reads the options back and answers the callbacks.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import "retouch"

Window {
    id: root
    title: "AI Ретушь"
    color: "#f6f8fb"
    minimumWidth: 560
    // 480: within 92 % of the main window on a 1024 × 600 screen (496). Where long status
    // lines need more than the window has, the whole page scrolls down to the send button.
    minimumHeight: 480

    property bool bd_on: true
    property real bd_v: 100
    property bool heal_on: true
    property real heal_v: 100
    property bool skin_on: true
    property real skin_v: 70
    property bool matt_on: true
    property real matt_v: 35
    property bool dnb_on: true
    property real dnb_v: 45
    property bool teeth_on: true
    property real teeth_b: 6
    property real teeth_h: 10
    property bool eyes_on: true
    property real eyes_v: 40
    property bool vol_on: true
    property real vol_v: 30

    property bool can_send: true
    property bool checking: false
    property string frames_text: ""
    property string server_status_text: ""
    property string queue_text: ""
    property string price_text: ""
    property string notice_text: ""

    signal options_changed()
    signal send()
    signal save_options()

    // --- the column's arithmetic: fixed cells, then the chain card and the spacer share the rest
    readonly property int gap: 8
    function presentExtra(line) { return line.active ? line.height + gap : 0 }
    readonly property real fixedHeight: 16 + heading.height + gap + framesLine.height + gap
        + presentExtra(serverLine) + presentExtra(queueLine) + backgroundCard.height + gap
        + gap + presentExtra(priceLine) + presentExtra(noticeLine) + gap + sendButton.height + 16
    readonly property real chainPreferred: Math.min(chainColumn.preferred + 24, 400)
    readonly property real stretchRoom: height - fixedHeight
    readonly property real chainHeight: stretchRoom >= chainPreferred
        ? Math.min(400, chainPreferred + (stretchRoom - chainPreferred) / 2)
        : Math.max(150, stretchRoom)
    readonly property real spacerHeight: Math.max(0, stretchRoom - chainHeight)

    function lineWidth(line) { return line.item ? line.item.implicitWidth : 0 }
    readonly property real preferredWidth: 32 + Math.max(
        heading.implicitWidth, framesLine.implicitWidth, lineWidth(serverLine),
        lineWidth(queueLine), lineWidth(priceLine), lineWidth(noticeLine),
        bgRow.implicitWidth + 24, bgCaption.implicitWidth + 24, sendCaptionWidth.implicitWidth)
    readonly property real preferredHeight: fixedHeight + chainPreferred

    // The first showing takes the preferred size. Until the user resizes the window, it
    // follows the preferred height as the status lines arrive (the queue and the price come
    // after it opens); later the user's size stays.
    // A platform may apply a requested height later, so a change to a height not asked for is
    // the user's.
    property bool sized: false
    property bool userSized: false
    property var requestedHeights: []
    function fitHeight() {
        const wanted = Math.max(minimumHeight, Math.ceil(preferredHeight))
        if (wanted === height)
            return
        requestedHeights.push(wanted)
        height = wanted
    }
    onVisibleChanged: {
        if (visible && !sized) {
            sized = true
            width = Math.max(minimumWidth, Math.ceil(preferredWidth))
            fitHeight()
        }
    }
    onHeightChanged: {
        const asked = requestedHeights.indexOf(height)
        if (asked >= 0)
            requestedHeights.splice(0, asked + 1)
        else if (sized)
            userSized = true
    }
    onPreferredHeightChanged: {
        if (sized && !userSized)
            fitHeight()
    }
    width: 560
    height: 600

    // --- change watches, one per option
    RetouchChangeWatch { flag: true; watched: root.bd_on; onChanged: root.options_changed() }
    RetouchChangeWatch { watched: root.bd_v; onChanged: root.options_changed() }
    RetouchChangeWatch { flag: true; watched: root.heal_on; onChanged: root.options_changed() }
    RetouchChangeWatch { watched: root.heal_v; onChanged: root.options_changed() }
    RetouchChangeWatch { flag: true; watched: root.skin_on; onChanged: root.options_changed() }
    RetouchChangeWatch { watched: root.skin_v; onChanged: root.options_changed() }
    RetouchChangeWatch { flag: true; watched: root.matt_on; onChanged: root.options_changed() }
    RetouchChangeWatch { watched: root.matt_v; onChanged: root.options_changed() }
    RetouchChangeWatch { flag: true; watched: root.dnb_on; onChanged: root.options_changed() }
    RetouchChangeWatch { watched: root.dnb_v; onChanged: root.options_changed() }
    RetouchChangeWatch { flag: true; watched: root.teeth_on; onChanged: root.options_changed() }
    RetouchChangeWatch { watched: root.teeth_b; onChanged: root.options_changed() }
    RetouchChangeWatch { watched: root.teeth_h; onChanged: root.options_changed() }
    RetouchChangeWatch { flag: true; watched: root.eyes_on; onChanged: root.options_changed() }
    RetouchChangeWatch { watched: root.eyes_v; onChanged: root.options_changed() }
    RetouchChangeWatch { flag: true; watched: root.vol_on; onChanged: root.options_changed() }
    RetouchChangeWatch { watched: root.vol_v; onChanged: root.options_changed() }

    Text {
        // Measures the send button's caption for the window's preferred width.
        id: sendCaptionWidth
        visible: false
        text: sendButton.caption
        font.pixelSize: 15
        font.weight: 600
    }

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

        Flickable {
            id: windowPage
            objectName: "windowPage"
            anchors.fill: parent
            clip: true
            contentWidth: width
            contentHeight: Math.max(height, Math.ceil(windowColumn.y + windowColumn.height + 16))
            flickableDirection: Flickable.VerticalFlick
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentHeight > height
            ScrollBar.vertical: ScrollBar {
                objectName: "windowScroll"
                policy: windowPage.contentHeight > windowPage.height ? ScrollBar.AlwaysOn
                                                                    : ScrollBar.AlwaysOff
            }

            Column {
                id: windowColumn
                x: 16
                y: 16
                width: root.width - 32
                spacing: root.gap

                Text {
                    id: heading
                    objectName: "heading"
                    width: parent.width
                    text: "Ретушь кадров текущего заказа на сервере"
                    textFormat: Text.PlainText
                    wrapMode: Text.NoWrap
                    font.pixelSize: 17
                    font.weight: 700
                    color: "#171c2b"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Text {
                    id: framesLine
                    objectName: "framesLine"
                    width: parent.width
                    text: root.frames_text
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.pixelSize: 12
                    color: "#4a5568"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                RetouchStatusLine {
                    id: serverLine
                    objectName: "serverStatusLine"
                    width: parent.width
                    shown: root.server_status_text
                    wrap: false
                }
                RetouchStatusLine {
                    id: queueLine
                    objectName: "queueLine"
                    width: parent.width
                    shown: root.queue_text
                }
                Rectangle {
                    id: backgroundCard
                    objectName: "backgroundSection"
                    width: parent.width
                    height: backgroundColumn.preferred + 24
                    color: "#ffffff"
                    border.width: 1
                    border.color: "#d5dae4"
                    radius: 10

                    Column {
                        id: backgroundColumn
                        // The card is 24 px taller than its column needs: caption and row share it.
                        readonly property real share: 12
                        x: 12
                        y: 12
                        width: parent.width - 24
                        spacing: 8
                        readonly property real preferred: 24 + bgCaption.implicitHeight + spacing + bgRow.implicitHeight

                        Text {
                            id: bgCaption
                            width: parent.width
                            height: implicitHeight + backgroundColumn.share
                            verticalAlignment: Text.AlignVCenter
                            text: "Фон — опционально, первым в цепочке"
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            font.weight: 700
                            color: "#171c2b"
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        RetouchOptionRow {
                            id: bgRow
                            objectName: "row_bd"
                            width: parent.width
                            height: implicitHeight + backgroundColumn.share
                            label: "Очистка фона"
                            maximum: 100
                            suffix: "%"
                            optionOn: root.bd_on
                            value: root.bd_v
                            onSwitched: (checked) => root.bd_on = checked
                            onMoved: (value) => root.bd_v = value
                        }
                    }
                }
                Rectangle {
                    id: chainCard
                    objectName: "chainSection"
                    width: parent.width
                    height: root.chainHeight
                    color: "#ffffff"
                    radius: 10

                    Flickable {
                        id: chainScroll
                        objectName: "chainScroll"
                        anchors.fill: parent
                        clip: true
                        contentWidth: width
                        contentHeight: chainColumn.preferred + 24
                        flickableDirection: Flickable.VerticalFlick
                        boundsBehavior: Flickable.StopAtBounds
                        // A slim bar while rows lie outside the card, so that they are looked for.
                        ScrollIndicator.vertical: ScrollIndicator {
                            objectName: "chainScrollIndicator"
                            active: chainScroll.contentHeight > chainScroll.height
                            padding: 2
                            contentItem: Rectangle {
                                implicitWidth: 4
                                radius: 2
                                color: "#9aa6bd"
                                visible: chainScroll.contentHeight > chainScroll.height
                            }
                        }

                        Column {
                            id: chainColumn
                            readonly property real share: 24 / 8
                            x: 12
                            y: 12
                            width: chainScroll.width - 24
                            spacing: 8
                            readonly property real preferred: 24 + chainCaption.implicitHeight + 7 * spacing
                                + healRow.implicitHeight + skinRow.implicitHeight
                                + mattRow.implicitHeight + dnbRow.implicitHeight
                                + teethRow.implicitHeight + eyesRow.implicitHeight
                                + volRow.implicitHeight

                            Text {
                                id: chainCaption
                                width: parent.width
                                height: implicitHeight + chainColumn.share
                                verticalAlignment: Text.AlignVCenter
                                text: "Основная цепочка (порядок фиксирован)"
                                textFormat: Text.PlainText
                                font.pixelSize: 13
                                font.weight: 700
                                color: "#171c2b"
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                            RetouchOptionRow {
                                id: healRow
                                objectName: "row_heal"
                                width: parent.width
                                height: implicitHeight + chainColumn.share
                                label: "Удаление болячек"
                                maximum: 100
                                optionOn: root.heal_on
                                value: root.heal_v
                                onSwitched: (checked) => root.heal_on = checked
                                onMoved: (value) => root.heal_v = value
                            }
                            RetouchOptionRow {
                                id: skinRow
                                objectName: "row_skin"
                                width: parent.width
                                height: implicitHeight + chainColumn.share
                                label: "Тон кожи"
                                maximum: 200
                                optionOn: root.skin_on
                                value: root.skin_v
                                onSwitched: (checked) => root.skin_on = checked
                                onMoved: (value) => root.skin_v = value
                            }
                            RetouchOptionRow {
                                id: mattRow
                                objectName: "row_matt"
                                width: parent.width
                                height: implicitHeight + chainColumn.share
                                label: "Матирование"
                                maximum: 100
                                optionOn: root.matt_on
                                value: root.matt_v
                                onSwitched: (checked) => root.matt_on = checked
                                onMoved: (value) => root.matt_v = value
                            }
                            RetouchOptionRow {
                                id: dnbRow
                                objectName: "row_dnb"
                                width: parent.width
                                height: implicitHeight + chainColumn.share
                                label: "Dodge & Burn"
                                maximum: 100
                                suffix: "%"
                                optionOn: root.dnb_on
                                value: root.dnb_v
                                onSwitched: (checked) => root.dnb_on = checked
                                onMoved: (value) => root.dnb_v = value
                            }
                            RetouchTeethRow {
                                id: teethRow
                                objectName: "row_teeth"
                                width: parent.width
                                height: implicitHeight + chainColumn.share
                                optionOn: root.teeth_on
                                b: root.teeth_b
                                h: root.teeth_h
                                onSwitched: (checked) => root.teeth_on = checked
                                onMoved_b: (value) => root.teeth_b = value
                                onMoved_h: (value) => root.teeth_h = value
                            }
                            RetouchOptionRow {
                                id: eyesRow
                                objectName: "row_eyes"
                                width: parent.width
                                height: implicitHeight + chainColumn.share
                                label: "Глаза"
                                maximum: 200
                                optionOn: root.eyes_on
                                value: root.eyes_v
                                onSwitched: (checked) => root.eyes_on = checked
                                onMoved: (value) => root.eyes_v = value
                            }
                            RetouchOptionRow {
                                id: volRow
                                objectName: "row_vol"
                                width: parent.width
                                height: implicitHeight + chainColumn.share
                                label: "Портретный объём"
                                maximum: 200
                                optionOn: root.vol_on
                                value: root.vol_v
                                onSwitched: (checked) => root.vol_on = checked
                                onMoved: (value) => root.vol_v = value
                            }
                        }
                    }
                    // The scrolled rows are clipped to the card's rounded shape: a ring in the
                    // window's colour covers the corners outside the radius, then the border.
                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: -8
                        radius: 18
                        color: "transparent"
                        border.width: 8
                        border.color: root.color
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 10
                        color: "transparent"
                        border.width: 1
                        border.color: "#d5dae4"
                    }
                }
                RetouchStatusLine {
                    id: priceLine
                    objectName: "priceLine"
                    width: parent.width
                    shown: root.price_text
                    pixelSize: 14
                    weight: 600
                    tint: "#1e7d32"
                }
                RetouchStatusLine {
                    id: noticeLine
                    objectName: "noticeLine"
                    width: parent.width
                    shown: root.notice_text
                    pixelSize: 13
                    tint: "#c01f1f"
                }
                Item {
                    // The spacer and, one gap below it, the send button: a positioner would skip
                    // a spacer of no height together with its gap.
                    id: foot
                    width: parent.width
                    height: root.spacerHeight + root.gap + sendButton.height

                    RetouchSendButton {
                        id: sendButton
                        objectName: "sendButton"
                        y: root.spacerHeight + root.gap
                        width: parent.width
                        height: 46
                        can_send: root.can_send
                        checking: root.checking
                        onClicked: root.send()
                    }
                }
            }
        }
    }
}

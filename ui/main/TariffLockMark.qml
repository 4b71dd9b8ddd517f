import QtQuick

// Padlock for commands that the order's tariff does not include.
Item {
    implicitWidth: 14
    implicitHeight: 46

    Item {
        x: 1.5
        y: 15.5
        width: 11
        height: 15

        Rectangle {
            x: 2.5
            y: 0
            width: 6
            height: 7
            color: "transparent"
            border.width: 1.6
            border.color: "#8a93a6"
            radius: 3.5
        }

        Rectangle {
            x: 0
            y: 5.5
            width: 11
            height: 9.5
            color: "#8a93a6"
            radius: 2
        }
    }
}

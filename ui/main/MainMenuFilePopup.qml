import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The "Файл" popup. Modal without dimming: the click that dismisses it is
// swallowed, so a second click on "Файл" only closes the menu.
Popup {
    id: popup

    signal newOrder()
    signal chooseOrderFolder()
    signal logout()
    signal checkUpdates()
    signal quit()

    objectName: "fileMenuPopup"
    width: 264
    padding: 6
    modal: true
    dim: false
    focus: false
    closePolicy: Popup.CloseOnPressOutside

    // Closed before the request goes out: a request may open a modal dialog (the folder
    // picker) that runs its own loop, and the menu must not stand open behind it.
    function pick(request) {
        popup.close()
        request()
    }

    background: Rectangle {
        color: "#ffffff"
        border.width: 1
        border.color: "#d5dae4"
        radius: 8
    }

    contentItem: ColumnLayout {
        spacing: 2

        MainMenuEntry {
            objectName: "menuNewOrder"
            Layout.fillWidth: true
            Layout.preferredHeight: 34
            text: "Новый заказ"
            onClicked: popup.pick(popup.newOrder)
        }
        MainMenuEntry {
            objectName: "menuChooseFolder"
            Layout.fillWidth: true
            Layout.preferredHeight: 34
            text: "Выбрать активный альбом"
            onClicked: popup.pick(popup.chooseOrderFolder)
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: "#d5dae4"
        }
        MainMenuEntry {
            objectName: "menuLogout"
            Layout.fillWidth: true
            Layout.preferredHeight: 34
            text: "Выйти из аккаунта"
            onClicked: popup.pick(popup.logout)
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: "#d5dae4"
        }
        MainMenuEntry {
            objectName: "menuUpdates"
            Layout.fillWidth: true
            Layout.preferredHeight: 34
            text: "Обновления"
            onClicked: popup.pick(popup.checkUpdates)
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: "#d5dae4"
        }
        MainMenuEntry {
            objectName: "menuQuit"
            Layout.fillWidth: true
            Layout.preferredHeight: 34
            text: "Выход"
            onClicked: popup.pick(popup.quit)
        }
    }
}

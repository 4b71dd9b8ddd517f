// The progress window's spinner: a 270° arc of radius 9 about (12, 12) whose gap moves 45°
// clockwise per phase; the arc's exact bounds are fitted into the square less half the stroke.
import QtQuick

Canvas {
    id: canvas
    property int phase: 0
    implicitWidth: 24
    implicitHeight: 24
    antialiasing: true
    onPhaseChanged: requestPaint()
    onWidthChanged: requestPaint()

    onPaint: {
        var ctx = getContext("2d")
        ctx.reset()
        var p = (phase >= 0 && phase <= 6) ? phase : 7
        var a0 = p * Math.PI / 4
        var a1 = a0 + 3 * Math.PI / 2
        // Bounds of the arc: its two ends and every axis direction it passes.
        var loX = Math.min(Math.cos(a0), Math.cos(a1)), hiX = Math.max(Math.cos(a0), Math.cos(a1))
        var loY = Math.min(Math.sin(a0), Math.sin(a1)), hiY = Math.max(Math.sin(a0), Math.sin(a1))
        for (var k = 0; k < 8; ++k) {
            var a = k * Math.PI / 2
            if (a > a0 && a < a1) {
                loX = Math.min(loX, Math.cos(a))
                hiX = Math.max(hiX, Math.cos(a))
                loY = Math.min(loY, Math.sin(a))
                hiY = Math.max(hiY, Math.sin(a))
            }
        }
        var minX = loX * 9, maxX = hiX * 9
        var minY = loY * 9, maxY = hiY * 9
        var inner = Math.min(width, height) - 3
        var k2 = inner / Math.max(maxX - minX, maxY - minY)
        var ox = 1.5 + (inner - (maxX - minX) * k2) / 2 - minX * k2
        var oy = 1.5 + (inner - (maxY - minY) * k2) / 2 - minY * k2
        ctx.strokeStyle = "#e02b2b"
        ctx.lineWidth = 3
        ctx.lineCap = "round"
        ctx.beginPath()
        ctx.arc(ox, oy, 9 * k2, a0, a1, false)
        ctx.stroke()
    }
}

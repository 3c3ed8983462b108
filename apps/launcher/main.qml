import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Controls.Universal 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import org.tern5.findra.models 2.0
import Tern5.Launcher 1.0

ApplicationWindow {
    id: window

    // Made first: it gives the engine the "launchericon" pictures the icons below use.
    readonly property QtObject views: Views
    // The text the field starts with.
    property string initialQuery
    // After a match ran the window stays open instead of closing.
    property bool keepOpen: false

    // The trimmed field text whose best match runs as soon as rows for it arrive: Enter was pressed
    // before they were there. Empty when nothing waits.
    property string pendingRun
    // Rows were delivered since the model's current query started. Until then the list may still
    // show the rows of the query before (the manager holds them back briefly to avoid flicker).
    property bool rowsAreCurrent: false
    // The model's current query is done.
    property bool queryDone: false
    // The user moved the selection during this query: new rows no longer move it to the best one.
    property bool highlightChosen: false
    // The keys are in the selected match's actions: Up, Down and Tab move between them, Enter runs
    // the highlighted one, Escape goes back to the rows.
    property bool actionsOpen: false
    property int actionIndex: -1
    // Why the last run failed, shown under the field until the text changes.
    property string runFailure
    // A short word on what Enter did ("Copied"), shown for a moment.
    property string notice
    // The settings button opens Settings.qml itself; a host that opens it (and listens to
    // settingsRequested()) sets this false.
    property bool opensSettingsItself: true
    property var settingsWindow: null

    // The system palette, light or dark, whatever the style: every style draws its controls in it,
    // and the styles with themes of their own take the matching one.
    readonly property bool darkPalette: systemPalette.window.hslLightness < 0.5
    readonly property color backgroundColor: systemPalette.window
    // The palette's text, unless it is hard to read on the background (a palette of odd pairs).
    readonly property color textColor: readable(systemPalette.windowText, backgroundColor)
    readonly property color selectedRowColor: Qt.tint(backgroundColor, Qt.rgba(systemPalette.highlight.r,
                                                      systemPalette.highlight.g, systemPalette.highlight.b, 0.22))
    readonly property color selectedTextColor: readable(systemPalette.windowText, selectedRowColor)
    readonly property color linkColor: readable(darkPalette ? "#8ab4f8" : "#1a5fb4", backgroundColor)

    readonly property string searchText: field.text.trim()
    // The rows on screen belong to the text in the field.
    readonly property bool showsCurrentRows: searchText !== "" && results.query === searchText && rowsAreCurrent
    // The results of the text in the field are complete: rows, or none.
    // For an empty field: the rows of the text before are gone.
    readonly property bool resultsComplete: searchText === "" ? results.count === 0
                                                              : results.query === searchText && queryDone
    readonly property int rowHeight: 52
    readonly property int actionHeight: 28

    // Something a script may wait for changed: the query, its rows or whether it runs.
    signal changed()
    // The settings button was pressed.
    signal settingsRequested()

    width: 640
    height: 420
    visible: true
    title: qsTr("Search")

    palette.window: systemPalette.window
    palette.windowText: textColor
    palette.base: systemPalette.base
    palette.text: readable(systemPalette.text, systemPalette.base)
    palette.button: systemPalette.button
    palette.buttonText: readable(systemPalette.buttonText, systemPalette.button)
    palette.highlight: systemPalette.highlight
    palette.highlightedText: readable(systemPalette.highlightedText, systemPalette.highlight)
    palette.mid: systemPalette.mid
    palette.dark: systemPalette.dark
    palette.light: systemPalette.light
    palette.shadow: systemPalette.shadow
    palette.link: linkColor
    Material.theme: darkPalette ? Material.Dark : Material.Light
    Material.background: backgroundColor
    Material.foreground: textColor
    Material.accent: systemPalette.highlight
    Universal.theme: darkPalette ? Universal.Dark : Universal.Light
    Universal.background: backgroundColor
    Universal.foreground: textColor
    Universal.accent: systemPalette.highlight
    // The same surface in every style (Imagine's own is a fixed light picture).
    background: Rectangle {
        color: window.backgroundColor
    }

    SystemPalette {
        id: systemPalette
        colorGroup: SystemPalette.Active
    }

    // WCAG's relative luminance and contrast ratio.
    function luminance(c) {
        const channel = v => v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
        return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
    }

    function contrast(a, b) {
        const la = luminance(a);
        const lb = luminance(b);
        return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
    }

    // @p wanted, or black or white (whichever reads better) when @p wanted is below 4.5:1 on @p background.
    function readable(wanted, background) {
        if (contrast(wanted, background) >= 4.5) {
            return wanted;
        }
        return contrast(Qt.rgba(0, 0, 0, 1), background) >= contrast(Qt.rgba(1, 1, 1, 1), background)
                ? Qt.rgba(0, 0, 0, 1) : Qt.rgba(1, 1, 1, 1);
    }

    // Called before each show of a kept window: an empty field with the focus, no rows, no
    // selection, the history read again.
    function prepareToShow() {
        pendingRun = "";
        closeActions();
        runFailure = "";
        notice = "";
        noticeTimer.stop();
        field.clear();
        results.query = "";
        results.currentIndex = -1;
        historyList.currentIndex = -1;
        results.refreshHistory();
        field.forceActiveFocus();
    }

    // Called when a kept window is hidden: the search session ends, and what it counted is saved.
    function windowHidden() {
        results.endSession();
    }

    function openSettings() {
        settingsRequested();
        if (!opensSettingsItself) {
            return;
        }
        if (settingsWindow) {
            settingsWindow.show();
            settingsWindow.raise();
            settingsWindow.requestActivate();
            return;
        }
        const component = Qt.createComponent("qrc:/Settings.qml");
        if (component.status !== Component.Ready) {
            console.warn("Cannot open the settings:", component.errorString());
            return;
        }
        settingsWindow = component.createObject(null);
        settingsWindow.closing.connect(() => {
            settingsWindow.destroy();
            settingsWindow = null;
        });
        settingsWindow.show();
    }

    // What Enter on a row means: its text on the clipboard, or running it.
    function enterRow(row) {
        const index = results.index(row, 0);
        if (results.data(index, RunnerModel.EnterAction) === "copy") {
            pendingRun = "";
            closeActions();
            results.currentIndex = row;
            Views.copyText(results.data(index, RunnerModel.CopyText));
            notice = qsTr("Copied");
            noticeTimer.restart();
            changed();
        } else {
            runRow(row);
        }
    }

    function recallHistory(text) {
        field.text = text;
        field.cursorPosition = text.length;
    }

    onClosing: {
        if (settingsWindow) {
            settingsWindow.close();
        }
        results.endSession();
        // The rows and their pictures go while the window can still let go of their textures.
        list.model = null;
    }

    function currentActions() {
        if (results.currentIndex < 0) {
            return [];
        }
        return results.data(results.index(results.currentIndex, 0), RunnerModel.Actions) || [];
    }

    function moveSelection(delta) {
        if (results.count === 0) {
            return;
        }
        closeActions();
        highlightChosen = true;
        const from = results.currentIndex >= 0 ? results.currentIndex : (delta > 0 ? -1 : results.count);
        results.currentIndex = Math.max(0, Math.min(results.count - 1, from + delta));
    }

    function pageStep() {
        return Math.max(1, Math.floor(list.height / (rowHeight + list.spacing)) - 1);
    }

    function openActions() {
        if (showsCurrentRows && currentActions().length > 0) {
            actionsOpen = true;
            actionIndex = 0;
        }
    }

    function closeActions() {
        actionsOpen = false;
        actionIndex = -1;
    }

    // Up from the first action goes back to the rows.
    function moveAction(delta) {
        const next = actionIndex + delta;
        if (next < 0) {
            closeActions();
        } else {
            actionIndex = Math.min(currentActions().length - 1, next);
        }
    }

    function matchRan() {
        if (!keepOpen) {
            window.close();
        }
    }

    // A match that asks for text in the field instead is not run: the field takes the text.
    function runRow(row) {
        pendingRun = "";
        closeActions();
        results.currentIndex = row;
        if (results.run(row)) {
            matchRan();
        }
    }

    function runAction(row, action) {
        closeActions();
        if (results.runAction(row, action)) {
            matchRan();
        }
    }

    // Enter: the highlighted action, or the selected row when the rows belong to the text; otherwise
    // the best row of this text's results once they are there, and never a row of an older query.
    function activate() {
        if (actionsOpen) {
            runAction(results.currentIndex, actionIndex);
            return;
        }
        if (searchText === "") {
            return;
        }
        if (showsCurrentRows && results.count > 0) {
            enterRow(results.currentIndex >= 0 ? results.currentIndex : 0);
            return;
        }
        pendingRun = searchText;
        runPendingIfReady();
    }

    // Ctrl+M: every row of the selected row's runner, where the list held some back.
    function showMore() {
        if (!showsCurrentRows || results.currentIndex < 0) {
            return;
        }
        const current = results.index(results.currentIndex, 0);
        const runnerId = results.data(current, RunnerModel.RunnerId);
        for (let row = 0; row < results.count; ++row) {
            const index = results.index(row, 0);
            if (results.data(index, RunnerModel.RunnerId) === runnerId
                    && results.data(index, RunnerModel.HiddenCount) > 0) {
                results.showAllRows(runnerId);
                return;
            }
        }
    }

    function runPendingIfReady() {
        if (pendingRun === "" || results.query !== pendingRun || !rowsAreCurrent) {
            return;
        }
        if (results.count > 0) {
            enterRow(0);
        } else if (queryDone) {
            // Nothing came for it.
            pendingRun = "";
        }
    }

    function handleKey(event) {
        const ctrl = (event.modifiers & Qt.ControlModifier) !== 0;
        const shift = (event.modifiers & Qt.ShiftModifier) !== 0;
        if (ctrl && event.key >= Qt.Key_1 && event.key <= Qt.Key_9) {
            const row = event.key - Qt.Key_1;
            if (showsCurrentRows && row < results.count) {
                runRow(row);
            }
            return true;
        }
        if (ctrl && event.key === Qt.Key_M) {
            showMore();
            return true;
        }
        // Ctrl+Enter runs the match whatever Enter would do (the calculator's answer goes into the
        // field).
        if (ctrl && (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && !actionsOpen) {
            if (showsCurrentRows && results.count > 0) {
                runRow(results.currentIndex >= 0 ? results.currentIndex : 0);
            }
            return true;
        }
        if (ctrl && event.key === Qt.Key_Comma) {
            openSettings();
            return true;
        }
        if (ctrl) {
            return false;
        }
        switch (event.key) {
        case Qt.Key_Up:
            if (field.text === "" && results.history.length > 0) {
                recallHistory(results.history[0]);
            } else if (actionsOpen) {
                moveAction(-1);
            } else {
                moveSelection(-1);
            }
            return true;
        case Qt.Key_Down:
            if (actionsOpen) {
                moveAction(1);
            } else {
                moveSelection(1);
            }
            return true;
        case Qt.Key_PageUp:
            moveSelection(-pageStep());
            return true;
        case Qt.Key_PageDown:
            moveSelection(pageStep());
            return true;
        case Qt.Key_Tab:
            if (actionsOpen) {
                moveAction(1);
            } else {
                openActions();
            }
            return true;
        case Qt.Key_Backtab:
            if (actionsOpen) {
                moveAction(-1);
            }
            return true;
        case Qt.Key_Return:
        case Qt.Key_Enter:
            if (shift && !actionsOpen) {
                openActions();
            } else {
                activate();
            }
            return true;
        case Qt.Key_Escape:
            if (actionsOpen) {
                closeActions();
            } else if (field.text !== "") {
                field.clear();
            } else {
                window.close();
            }
            return true;
        }
        return false;
    }

    // For --script: whether the window shows what a wait step waits for, icons included.
    function scriptCondition(name) {
        const items = list.contentItem.children;
        for (let i = 0; i < items.length; ++i) {
            if (items[i].iconLoading === true) {
                return false;
            }
        }
        if (name === "results") {
            return resultsComplete;
        }
        if (name.startsWith("rows")) {
            const wanted = name === "rows" ? 1 : parseInt(name.substring(5));
            return showsCurrentRows && results.count >= wanted;
        }
        return false;
    }

    // For --script: what the window shows, as the report step prints it.
    function scriptState() {
        const labels = [];
        const hidden = [];
        for (let i = 0; i < results.count; ++i) {
            labels.push(results.data(results.index(i, 0), RunnerModel.Label));
            hidden.push(results.data(results.index(i, 0), RunnerModel.HiddenCount));
        }
        const actions = currentActions();
        // The drawn group titles, top down; the action buttons drawn; where the first row's title is.
        const items = list.contentItem.children;
        const titles = [];
        let buttons = 0;
        let title = null;
        for (let i = 0; i < items.length; ++i) {
            const item = items[i];
            if (item.sectionTitle !== undefined && item.visible) {
                titles.push({ "y": item.y, "text": item.sectionTitle });
            }
            if (item.matchIndex !== undefined && item.visible) {
                buttons += item.buttonCount;
                if (item.matchIndex === 0) {
                    const r = item.titleItem.mapToItem(null, 0, 0, item.titleItem.width, item.titleItem.height);
                    title = { "x": r.x, "y": r.y, "width": r.width, "height": r.height };
                }
            }
        }
        titles.sort((a, b) => a.y - b.y);
        return {
            "groups": titles.map(t => t.text),
            "buttons": buttons,
            "title": title,
            "scale": Screen.devicePixelRatio,
            "text": field.text,
            "cursor": field.cursorPosition,
            "query": results.query,
            "running": results.running,
            "labels": labels,
            "hidden": hidden,
            "selected": results.currentIndex,
            "action": actionsOpen && actionIndex < actions.length ? actions[actionIndex].text : "",
            "failure": runFailure,
            "notice": notice,
            "history": historyList.visible ? results.history : [],
            "settings": settingsWindow ? settingsWindow.scriptState() : null
        };
    }

    RunnerModel {
        id: results
        // Ready rows show at once instead of waiting for the slowest runner's first 250 ms.
        reportFirstMatchesAtOnce: true
        groupByRunner: true
    }

    // "Copied" stays a moment; then the window goes as after a run.
    Timer {
        id: noticeTimer
        interval: 1200
        onTriggered: {
            window.notice = "";
            window.changed();
            window.matchRan();
        }
    }

    Connections {
        target: results

        function onQueryChanged() {
            window.rowsAreCurrent = false;
            window.queryDone = false;
            window.highlightChosen = false;
            window.closeActions();
            window.changed();
        }

        function onCountChanged() {
            // The selection is on the best row until the user moves it; then it stays on its match
            // (the model keeps it there as rows come in above it), or goes back to the best one when
            // that match is gone.
            if (!window.rowsAreCurrent || !window.highlightChosen || results.currentIndex < 0) {
                results.currentIndex = results.count > 0 ? 0 : -1;
            }
            window.rowsAreCurrent = true;
            if (window.actionsOpen) {
                const actions = window.currentActions();
                if (actions.length === 0) {
                    window.closeActions();
                } else {
                    window.actionIndex = Math.min(window.actionIndex, actions.length - 1);
                }
            }
            window.runPendingIfReady();
            window.changed();
        }

        function onCurrentIndexChanged() {
            if (results.currentIndex >= 0) {
                list.positionViewAtIndex(results.currentIndex, ListView.Contain);
            } else {
                window.closeActions();
            }
        }

        function onRunningChanged() {
            if (!results.running) {
                // A query cut off by the next one also ends, before the next one is the model's query.
                window.queryDone = true;
                window.runPendingIfReady();
            }
            window.changed();
        }

        // The window stays open (the run reported false) and says why.
        function onRunFailed(text, reason) {
            window.runFailure = reason === "" ? qsTr("Could not run “%1”").arg(text)
                                              : qsTr("Could not run “%1”: %2").arg(text).arg(reason);
        }

        // A run match (the calculator's answer, say) wants other text in the field.
        function onSetSearchTerm(term, cursorPosition) {
            window.closeActions();
            field.text = term;
            field.cursorPosition = Math.max(0, Math.min(term.length, cursorPosition));
        }
    }

    Component.onCompleted: {
        results.refreshHistory();
        field.text = initialQuery;
        field.forceActiveFocus();
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            TextField {
                id: field

                Layout.fillWidth: true
                focus: true
                placeholderText: qsTr("Search…")
                selectByMouse: true

                onTextChanged: {
                    if (window.pendingRun !== "" && window.searchText !== window.pendingRun) {
                        // Typing on after Enter: the Enter was for a text that is gone.
                        window.pendingRun = "";
                    }
                    window.closeActions();
                    window.runFailure = "";
                    results.query = text;
                }

                Keys.onPressed: event.accepted = window.handleKey(event)
            }

            // A fixed slot, so that the field keeps its width when the indicator comes and goes.
            Item {
                Layout.preferredWidth: field.height
                Layout.preferredHeight: field.height

                BusyIndicator {
                    anchors.fill: parent
                    running: results.running
                    // Gone at once rather than faded out: a finished query shows nothing moving.
                    visible: running
                }
            }

            ToolButton {
                objectName: "settingsButton"
                text: qsTr("Settings")
                focusPolicy: Qt.NoFocus
                onClicked: window.openSettings()
            }
        }

        Label {
            objectName: "notice"
            Layout.fillWidth: true
            visible: window.notice !== ""
            text: window.notice
            color: window.textColor
            font.bold: true
        }

        Label {
            objectName: "runFailure"
            Layout.fillWidth: true
            visible: window.runFailure !== ""
            text: window.runFailure
            color: window.readable(window.darkPalette ? "#ff8a80" : "#b3261e", window.backgroundColor)
            wrapMode: Text.Wrap
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ListView {
                id: list

                anchors.fill: parent
                visible: window.searchText !== ""
                clip: true
                spacing: 2
                model: results
                currentIndex: results.currentIndex
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                // Each runner's rows under its name and icon.
                section.property: "runnerid"
                section.criteria: ViewSection.FullString
                section.delegate: Item {
                    required property string section
                    readonly property string sectionTitle: groupTitle.text

                    width: ListView.view.width
                    height: 26

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        spacing: 6

                        Image {
                            Layout.preferredWidth: 16
                            Layout.preferredHeight: 16
                            readonly property string iconName: results.runnerIconName(section)
                            visible: iconName !== "" && status === Image.Ready
                            source: iconName !== "" ? "image://launchericon/" + iconName : ""
                            sourceSize.width: 16
                            sourceSize.height: 16
                        }

                        Label {
                            id: groupTitle

                            objectName: "groupTitle"
                            Layout.fillWidth: true
                            text: results.runnerName(section) || qsTr("Other")
                            color: window.textColor
                            font.bold: true
                            font.pointSize: Math.max(1, window.font.pointSize - 1)
                            elide: Text.ElideRight
                        }
                    }
                }

                delegate: Rectangle {
                    id: row

                    readonly property bool current: index === results.currentIndex
                    readonly property bool actionsShown: current && window.actionsOpen
                    readonly property color textColor: current ? window.selectedTextColor : window.textColor
                    // Paths lose their middle rather than their file name.
                    readonly property bool isPath: /^(\/|~\/|file:)/.test(model.label || "")
                    readonly property var matchActions: model.actions
                    readonly property int matchIndex: index
                    readonly property Item titleItem: titleLabel
                    readonly property int buttonCount: buttons.count
                    // Read by scripts, which wait for the icons before a picture.
                    readonly property bool iconLoading: icon.status === Image.Loading

                    // A hue of its own for each runner, for the placeholder of matches without an icon.
                    function runnerHue(id) {
                        let hash = 0;
                        for (let i = 0; i < id.length; ++i) {
                            hash = (hash * 31 + id.charCodeAt(i)) % 360;
                        }
                        return hash / 360;
                    }

                    // Plain text, or styled text with the matched parts in bold.
                    function shown(text, ranges) {
                        return ranges && ranges.length > 0 ? Markup.bold(text, ranges) : text;
                    }

                    width: ListView.view.width
                    height: window.rowHeight + (actionsShown ? actionList.height + 6 : 0)
                    // A tint rather than the full highlight, so that the row's texts keep their colours.
                    color: current ? window.selectedRowColor : "transparent"
                    // Rows of the query before, until the new one reports, are not this text's.
                    opacity: (model.enabled ? 1 : 0.6) * (window.rowsAreCurrent ? 1 : 0.4)

                    MouseArea {
                        anchors.fill: parent
                        onClicked: window.runRow(row.matchIndex)
                    }

                    RowLayout {
                        id: matchLine

                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.top: parent.top
                        height: window.rowHeight
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        spacing: 10

                        Item {
                            Layout.preferredWidth: 32
                            Layout.preferredHeight: 32
                            Layout.alignment: Qt.AlignVCenter

                            // Theme icons and pixmaps alike, drawn at the slot's size.
                            Image {
                                id: icon

                                anchors.fill: parent
                                source: model.iconSource
                                // A scaled screen gets the icon's larger picture all the same: icons
                                // are drawn at the screen's pixel ratio.
                                sourceSize.width: width
                                sourceSize.height: height
                                fillMode: Image.PreserveAspectFit
                                smooth: true
                                // Every URL names one match of one query: nothing to share later.
                                cache: false
                            }

                            Rectangle {
                                anchors.fill: parent
                                visible: icon.status === Image.Error || icon.status === Image.Null
                                radius: 6
                                color: Qt.hsla(row.runnerHue(model.runnerid || ""), 0.45, 0.5, 1)

                                Label {
                                    anchors.centerIn: parent
                                    // A whole character, an emoji or an accented letter alike.
                                    text: Views.firstCharacter(model.label || model.runnerName || "?")
                                    color: "white"
                                    font.bold: true
                                }
                            }
                        }

                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignVCenter
                            spacing: 0

                            Label {
                                id: titleLabel

                                objectName: "rowTitle"
                                Layout.fillWidth: true
                                text: row.isPath ? model.label : row.shown(model.label, model.matchedRanges)
                                textFormat: !row.isPath && model.matchedRanges.length > 0 ? Text.StyledText
                                                                                          : Text.PlainText
                                color: row.textColor
                                elide: row.isPath ? Text.ElideMiddle : Text.ElideRight
                                maximumLineCount: 1
                            }

                            Label {
                                Layout.fillWidth: true
                                visible: text !== ""
                                text: row.shown(model.description || "", model.subtextMatchedRanges)
                                textFormat: model.subtextMatchedRanges.length > 0 ? Text.StyledText : Text.PlainText
                                color: row.textColor
                                opacity: 0.7
                                font.pointSize: Math.max(1, window.font.pointSize - 1)
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                        }

                        ColumnLayout {
                            Layout.alignment: Qt.AlignVCenter
                            spacing: 0

                            // The last row shown of a runner that has more: a click (or Ctrl+M
                            // on one of its rows) shows them all.
                            Label {
                                objectName: "moreRows"
                                Layout.alignment: Qt.AlignRight
                                visible: model.hiddenCount > 0
                                text: qsTr("%n more", "", model.hiddenCount)
                                color: row.current ? window.readable(window.linkColor, window.selectedRowColor)
                                                   : window.linkColor
                                font.underline: true
                                font.pointSize: Math.max(1, window.font.pointSize - 2)

                                MouseArea {
                                    anchors.fill: parent
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: results.showAllRows(model.runnerid)
                                }
                            }
                        }

                        // Ctrl with this digit runs the row.
                        Label {
                            Layout.alignment: Qt.AlignVCenter
                            Layout.preferredWidth: 14
                            visible: row.matchIndex < 9
                            text: row.matchIndex + 1
                            horizontalAlignment: Text.AlignRight
                            color: row.textColor
                            opacity: 0.45
                            font.pointSize: Math.max(1, window.font.pointSize - 2)
                        }

                        Repeater {
                            id: buttons

                            // For the mouse, on the selected row only; the keyboard opens the list
                            // below instead.
                            model: row.current && !row.actionsShown ? row.matchActions : []

                            Button {
                                required property var modelData
                                required property int index

                                Layout.alignment: Qt.AlignVCenter
                                implicitHeight: 26
                                topPadding: 2
                                bottomPadding: 2
                                leftPadding: 8
                                rightPadding: 8
                                text: modelData.text
                                font.pointSize: Math.max(1, window.font.pointSize - 1)
                                focusPolicy: Qt.NoFocus
                                onClicked: window.runAction(row.matchIndex, index)
                            }
                        }
                    }

                    // The selected match's actions, while the keys are in them.
                    Column {
                        id: actionList

                        anchors.top: matchLine.bottom
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.leftMargin: 50
                        anchors.rightMargin: 8
                        visible: row.actionsShown
                        spacing: 2

                        Repeater {
                            model: row.actionsShown ? row.matchActions : []

                            Rectangle {
                                required property var modelData
                                required property int index
                                readonly property bool highlighted: index === window.actionIndex

                                width: actionList.width
                                height: window.actionHeight
                                radius: 4
                                color: highlighted ? window.palette.highlight : "transparent"

                                Label {
                                    anchors.verticalCenter: parent.verticalCenter
                                    leftPadding: 8
                                    text: modelData.text
                                    color: parent.highlighted ? window.palette.highlightedText : row.textColor
                                }

                                MouseArea {
                                    anchors.fill: parent
                                    onClicked: window.runAction(row.matchIndex, index)
                                }
                            }
                        }
                    }
                }
            }

            // With an empty field, the recent searches: a click (or Up) puts one back.
            ListView {
                id: historyList

                objectName: "history"
                anchors.fill: parent
                visible: window.searchText === "" && count > 0
                clip: true
                model: window.searchText === "" ? results.history : []
                currentIndex: -1
                boundsBehavior: Flickable.StopAtBounds
                header: Label {
                    width: ListView.view.width
                    leftPadding: 8
                    bottomPadding: 4
                    text: qsTr("Recent searches")
                    color: window.textColor
                    font.bold: true
                    font.pointSize: Math.max(1, window.font.pointSize - 1)
                }

                delegate: ItemDelegate {
                    required property string modelData

                    width: ListView.view.width
                    height: 34
                    contentItem: Label {
                        text: modelData
                        color: window.textColor
                        elide: Text.ElideRight
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        color: parent.hovered ? window.selectedRowColor : "transparent"
                    }
                    focusPolicy: Qt.NoFocus
                    onClicked: window.recallHistory(modelData)
                }
            }

            Label {
                anchors.centerIn: parent
                visible: (window.searchText === "" && !historyList.visible)
                         || (window.searchText !== "" && list.count === 0 && window.queryDone
                             && results.query === window.searchText)
                text: window.searchText === "" ? qsTr("Type to search") : qsTr("No results")
                color: window.textColor
                opacity: 0.75
            }
        }
    }
}

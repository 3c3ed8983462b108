import QtQuick 2.15
import QtTest 1.15
import org.tern5.findra.models 2.0

// The current module over the sample runner plugin, which answers "foo" with the exact matches
// "bar" (relevance 0.2) and "foo" (0.1): the rows come best first.
TestCase {
    id: testCase

    name: "FindraModels"

    readonly property int timeout: 30000

    Component {
        id: viewComponent

        ListView {
            width: 100
            height: 100
            model: RunnerModel {}
            delegate: Item {
                required property string label
                required property url iconSource
                width: 100
                height: 10
            }
        }
    }

    function rowLabels(view) {
        const labels = [];
        for (let i = 0; i < view.count; ++i) {
            view.currentIndex = i;
            labels.push(view.currentItem.label);
        }
        return labels;
    }

    function test_bestFirst() {
        const view = createTemporaryObject(viewComponent, testCase);
        verify(view);
        const model = view.model;
        compare(model.bestFirst, true);
        model.query = "foo";
        tryCompare(model, "query", "foo", timeout);
        tryCompare(model, "count", 2, timeout);
        tryCompare(model, "running", false, timeout);
        compare(rowLabels(view), ["bar", "foo"]);
        verify(String(view.currentItem.iconSource).startsWith("image://runnermatch/"),
               String(view.currentItem.iconSource));
        // Off again: the order the runner added them in.
        model.bestFirst = false;
        compare(rowLabels(view), ["foo", "bar"]);
    }
}

.pragma library

// Depth-first search through an item's visual children; the components under
// test carry ids only, which a test cannot reach.
function find(root, predicate) {
    if (!root)
        return null
    if (predicate(root))
        return root
    const children = root.children || []
    for (let i = 0; i < children.length; ++i) {
        const found = find(children[i], predicate)
        if (found)
            return found
    }
    return null
}

function findText(root, text) {
    return find(root, item => item.text === text && item.font !== undefined
                && item.wrapMode !== undefined)
}

function findProgressBar(root) {
    return find(root, item => item.position !== undefined && item.indeterminate !== undefined)
}

function findBusyIndicator(root) {
    return find(root, item => item.running !== undefined && item.position === undefined)
}

function findProgressBox(root) {
    return find(root, item => item.showLabel !== undefined)
}

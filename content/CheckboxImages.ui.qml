import QtQuick

Item {
    id: checkboxImages
    width: 72
    height: 72
    state: "state_type_Materials_Number_1"

    ArcItem {
        id: materialimage10
        x: 0
        y: 0
        width: 72
        height: 72
        begin: 90
        end: 450.00001
        fillColor: "#10129b"
        antialiasing: true
        strokeColor: "transparent"
        arcWidth: 36
        outlineArc: true
        strokeWidth: 0
    }

    ArcItem {
        id: materialimage09
        x: 0
        y: 0
        width: 72
        height: 72
        begin: 90
        end: 450.00001
        fillColor: "#252aad"
        antialiasing: true
        strokeColor: "transparent"
        arcWidth: 36
        outlineArc: true
        strokeWidth: 0
    }

    ArcItem {
        id: materialimage08
        x: 0
        y: 0
        width: 72
        height: 72
        begin: 90
        end: 450.00001
        fillColor: "#2d33bc"
        antialiasing: true
        strokeColor: "transparent"
        arcWidth: 36
        outlineArc: true
        strokeWidth: 0
    }

    ArcItem {
        id: materialimage07
        x: 0
        y: 0
        width: 72
        height: 72
        begin: 90
        end: 450.00001
        fillColor: "#3940c4"
        antialiasing: true
        strokeColor: "transparent"
        arcWidth: 36
        outlineArc: true
        strokeWidth: 0
    }

    ArcItem {
        id: materialimage06
        x: 0
        y: 0
        width: 72
        height: 72
        begin: 90
        end: 450.00001
        fillColor: "#3f48cf"
        antialiasing: true
        strokeColor: "transparent"
        arcWidth: 36
        outlineArc: true
        strokeWidth: 0
    }

    ArcItem {
        id: materialimage05
        x: 0
        y: 0
        width: 72
        height: 72
        begin: 90
        end: 450.00001
        fillColor: "#5d65d7"
        antialiasing: true
        strokeColor: "transparent"
        arcWidth: 36
        outlineArc: true
        strokeWidth: 0
    }

    ArcItem {
        id: materialimage04
        x: 0
        y: 0
        width: 72
        height: 72
        begin: 90
        end: 450.00001
        fillColor: "#7b82de"
        antialiasing: true
        strokeColor: "transparent"
        arcWidth: 36
        outlineArc: true
        strokeWidth: 0
    }

    ArcItem {
        id: materialimage03
        x: 0
        y: 0
        width: 72
        height: 72
        begin: 90
        end: 450.00001
        fillColor: "#a1a5e7"
        antialiasing: true
        strokeColor: "transparent"
        arcWidth: 36
        outlineArc: true
        strokeWidth: 0
    }

    ArcItem {
        id: materialimage02
        x: 0
        y: 0
        width: 72
        height: 72
        begin: 90
        end: 450.00001
        fillColor: "#c7c8f1"
        antialiasing: true
        strokeColor: "transparent"
        arcWidth: 36
        outlineArc: true
        strokeWidth: 0
    }

    ArcItem {
        id: materialimage01
        x: 0
        y: 0
        width: 72
        height: 72
        begin: 90
        end: 450.00001
        fillColor: "#e9e9f9"
        antialiasing: true
        strokeColor: "transparent"
        arcWidth: 36
        outlineArc: true
        strokeWidth: 0
    }

    ArcItem {
        id: effectimage07
        x: 0
        y: 0
        width: 72
        height: 72
        begin: 90
        end: 450.00001
        fillColor: "#ec2075"
        antialiasing: true
        strokeColor: "transparent"
        arcWidth: 36
        outlineArc: true
        strokeWidth: 0
    }

    ArcItem {
        id: effectimage06
        x: 0
        y: 0
        width: 72
        height: 72
        begin: 90
        end: 450.00001
        fillColor: "#ee3683"
        antialiasing: true
        strokeColor: "transparent"
        arcWidth: 36
        outlineArc: true
        strokeWidth: 0
    }

    ArcItem {
        id: effectimage05
        x: 0
        y: 0
        width: 72
        height: 72
        begin: 90
        end: 450.00001
        fillColor: "#f04d91"
        antialiasing: true
        strokeColor: "transparent"
        arcWidth: 36
        outlineArc: true
        strokeWidth: 0
    }

    ArcItem {
        id: effectimage04
        x: 0
        y: 0
        width: 72
        height: 72
        begin: 90
        end: 450.00001
        fillColor: "#f2639f"
        antialiasing: true
        strokeColor: "transparent"
        arcWidth: 36
        outlineArc: true
        strokeWidth: 0
    }

    ArcItem {
        id: effectimage03
        x: 0
        y: 0
        width: 72
        height: 72
        begin: 90
        end: 450.00001
        fillColor: "#f479ac"
        antialiasing: true
        strokeColor: "transparent"
        arcWidth: 36
        outlineArc: true
        strokeWidth: 0
    }

    ArcItem {
        id: effectimage02
        x: 0
        y: 0
        width: 72
        height: 72
        begin: 90
        end: 450.00001
        fillColor: "#f690ba"
        antialiasing: true
        strokeColor: "transparent"
        arcWidth: 36
        outlineArc: true
        strokeWidth: 0
    }

    ArcItem {
        id: effectimage01
        x: 0
        y: 0
        width: 72
        height: 72
        begin: 90
        end: 450.00001
        fillColor: "#f7a6c8"
        antialiasing: true
        strokeColor: "transparent"
        arcWidth: 36
        outlineArc: true
        strokeWidth: 0
    }

    ArcItem {
        id: dmodelimage03
        x: 0
        y: 0
        width: 72
        height: 72
        begin: 90
        end: 450.00001
        fillColor: "#f0b829"
        antialiasing: true
        strokeColor: "transparent"
        arcWidth: 36
        outlineArc: true
        strokeWidth: 0
    }

    ArcItem {
        id: dmodelimage02
        x: 0
        y: 0
        width: 72
        height: 72
        begin: 90
        end: 450.00001
        fillColor: "#f3ca5e"
        antialiasing: true
        strokeColor: "transparent"
        arcWidth: 36
        outlineArc: true
        strokeWidth: 0
    }

    ArcItem {
        id: dmodelimage01
        x: 0
        y: 0
        width: 72
        height: 72
        begin: 90
        end: 450.00001
        fillColor: "#f7db94"
        antialiasing: true
        strokeColor: "transparent"
        arcWidth: 36
        outlineArc: true
        strokeWidth: 0
    }

    // A state that recolours a disc shows it as well, since the base state hides it.
    states: [
        State {
            name: "state_type_Materials_Number_1"
            PropertyChanges {
                target: materialimage09
                visible: false
            }
            PropertyChanges {
                target: materialimage08
                visible: false
            }
            PropertyChanges {
                target: materialimage07
                visible: false
            }
            PropertyChanges {
                target: materialimage06
                visible: false
            }
            PropertyChanges {
                target: materialimage05
                visible: false
            }
            PropertyChanges {
                target: materialimage04
                visible: false
            }
            PropertyChanges {
                target: materialimage03
                visible: false
            }
            PropertyChanges {
                target: materialimage02
                visible: false
            }
            PropertyChanges {
                target: materialimage01
                visible: false
            }
            PropertyChanges {
                target: effectimage07
                visible: false
            }
            PropertyChanges {
                target: effectimage06
                visible: false
            }
            PropertyChanges {
                target: effectimage05
                visible: false
            }
            PropertyChanges {
                target: effectimage04
                visible: false
            }
            PropertyChanges {
                target: effectimage03
                visible: false
            }
            PropertyChanges {
                target: effectimage02
                visible: false
            }
            PropertyChanges {
                target: effectimage01
                visible: false
            }
            PropertyChanges {
                target: dmodelimage03
                visible: false
            }
            PropertyChanges {
                target: dmodelimage02
                visible: false
            }
            PropertyChanges {
                target: dmodelimage01
                visible: false
            }
        },
        State {
            name: "state_type_Materials_Number_2"
            extend: "state_type_Materials_Number_1"
            PropertyChanges {
                target: materialimage10
                visible: false
            }
            PropertyChanges {
                target: materialimage09
                visible: true
            }
        },
        State {
            name: "state_type_Materials_Number_3"
            extend: "state_type_Materials_Number_1"
            PropertyChanges {
                target: materialimage10
                visible: false
            }
            PropertyChanges {
                target: materialimage09
                visible: false
            }
            PropertyChanges {
                target: materialimage08
                visible: true
            }
        },
        State {
            name: "state_type_Materials_Number_8"
            extend: "state_type_Materials_Number_1"
            PropertyChanges {
                target: materialimage10
                visible: false
            }
            PropertyChanges {
                target: materialimage09
                visible: false
            }
            PropertyChanges {
                target: materialimage08
                visible: false
            }
            PropertyChanges {
                target: materialimage07
                visible: false
            }
            PropertyChanges {
                target: materialimage06
                visible: false
            }
            PropertyChanges {
                target: materialimage05
                visible: false
            }
            PropertyChanges {
                target: materialimage04
                visible: false
            }
            PropertyChanges {
                target: materialimage03
                visible: true
            }
        },
        State {
            name: "state_type_Materials_Number_6"
            extend: "state_type_Materials_Number_1"
            PropertyChanges {
                target: materialimage10
                visible: false
            }
            PropertyChanges {
                target: materialimage09
                visible: false
            }
            PropertyChanges {
                target: materialimage08
                visible: false
            }
            PropertyChanges {
                target: materialimage07
                visible: false
            }
            PropertyChanges {
                target: materialimage06
                visible: false
            }
            PropertyChanges {
                target: materialimage05
                visible: true
            }
        },
        State {
            name: "state_type_Materials_Number_4"
            extend: "state_type_Materials_Number_1"
            PropertyChanges {
                target: materialimage10
                visible: false
            }
            PropertyChanges {
                target: materialimage09
                visible: false
            }
            PropertyChanges {
                target: materialimage08
                visible: false
            }
            PropertyChanges {
                target: materialimage07
                visible: true
            }
        },
        State {
            name: "state_type_Effects_Number_11"
            extend: "state_type_Materials_Number_1"
            PropertyChanges {
                target: materialimage10
                visible: false
            }
            PropertyChanges {
                target: materialimage09
                visible: false
            }
            PropertyChanges {
                target: materialimage08
                visible: false
            }
            PropertyChanges {
                target: materialimage07
                visible: false
            }
            PropertyChanges {
                target: materialimage06
                visible: false
            }
            PropertyChanges {
                target: materialimage05
                visible: false
            }
            PropertyChanges {
                target: materialimage04
                visible: false
            }
            PropertyChanges {
                target: materialimage03
                visible: false
            }
            PropertyChanges {
                target: materialimage02
                visible: false
            }
            PropertyChanges {
                target: materialimage01
                visible: false
            }
            PropertyChanges {
                target: effectimage07
                visible: false
            }
            PropertyChanges {
                target: effectimage06
                visible: false
            }
            PropertyChanges {
                target: effectimage05
                visible: false
            }
            PropertyChanges {
                target: effectimage04
                visible: false
            }
            PropertyChanges {
                target: effectimage03
                visible: false
            }
            PropertyChanges {
                target: effectimage02
                visible: false
            }
            PropertyChanges {
                target: effectimage01
                visible: true
                fillColor: "#ffffff"
            }
        },
        State {
            name: "state_type_Materials_Number_5"
            extend: "state_type_Materials_Number_1"
            PropertyChanges {
                target: materialimage10
                visible: false
            }
            PropertyChanges {
                target: materialimage09
                visible: false
            }
            PropertyChanges {
                target: materialimage08
                visible: false
            }
            PropertyChanges {
                target: materialimage07
                visible: false
            }
            PropertyChanges {
                target: materialimage06
                visible: true
            }
        },
        State {
            name: "state_type_Materials_Number_7"
            extend: "state_type_Materials_Number_1"
            PropertyChanges {
                target: materialimage10
                visible: false
            }
            PropertyChanges {
                target: materialimage09
                visible: false
            }
            PropertyChanges {
                target: materialimage08
                visible: false
            }
            PropertyChanges {
                target: materialimage07
                visible: false
            }
            PropertyChanges {
                target: materialimage06
                visible: false
            }
            PropertyChanges {
                target: materialimage05
                visible: false
            }
            PropertyChanges {
                target: materialimage04
                visible: true
            }
        },
        State {
            name: "state_type_Materials_Number_9"
            extend: "state_type_Materials_Number_1"
            PropertyChanges {
                target: materialimage10
                visible: false
            }
            PropertyChanges {
                target: materialimage09
                visible: false
            }
            PropertyChanges {
                target: materialimage08
                visible: false
            }
            PropertyChanges {
                target: materialimage07
                visible: false
            }
            PropertyChanges {
                target: materialimage06
                visible: false
            }
            PropertyChanges {
                target: materialimage05
                visible: false
            }
            PropertyChanges {
                target: materialimage04
                visible: false
            }
            PropertyChanges {
                target: materialimage03
                visible: false
            }
            PropertyChanges {
                target: materialimage02
                visible: true
            }
        },
        State {
            name: "state_type_Materials_Number_10"
            extend: "state_type_Materials_Number_1"
            PropertyChanges {
                target: materialimage10
                visible: false
            }
            PropertyChanges {
                target: materialimage09
                visible: false
            }
            PropertyChanges {
                target: materialimage08
                visible: false
            }
            PropertyChanges {
                target: materialimage07
                visible: false
            }
            PropertyChanges {
                target: materialimage06
                visible: false
            }
            PropertyChanges {
                target: materialimage05
                visible: false
            }
            PropertyChanges {
                target: materialimage04
                visible: false
            }
            PropertyChanges {
                target: materialimage03
                visible: false
            }
            PropertyChanges {
                target: materialimage02
                visible: false
            }
            PropertyChanges {
                target: materialimage01
                visible: true
            }
        },
        State {
            name: "state_type_Effects_Number_1"
            extend: "state_type_Materials_Number_1"
            PropertyChanges {
                target: materialimage10
                visible: false
            }
            PropertyChanges {
                target: materialimage09
                visible: false
            }
            PropertyChanges {
                target: materialimage08
                visible: false
            }
            PropertyChanges {
                target: materialimage07
                visible: false
            }
            PropertyChanges {
                target: materialimage06
                visible: false
            }
            PropertyChanges {
                target: materialimage05
                visible: false
            }
            PropertyChanges {
                target: materialimage04
                visible: false
            }
            PropertyChanges {
                target: materialimage03
                visible: false
            }
            PropertyChanges {
                target: materialimage02
                visible: false
            }
            PropertyChanges {
                target: materialimage01
                visible: false
            }
            PropertyChanges {
                target: effectimage07
                visible: true
            }
        },
        State {
            name: "state_type_Effects_Number_2"
            extend: "state_type_Materials_Number_1"
            PropertyChanges {
                target: materialimage10
                visible: false
            }
            PropertyChanges {
                target: materialimage09
                visible: false
            }
            PropertyChanges {
                target: materialimage08
                visible: false
            }
            PropertyChanges {
                target: materialimage07
                visible: false
            }
            PropertyChanges {
                target: materialimage06
                visible: false
            }
            PropertyChanges {
                target: materialimage05
                visible: false
            }
            PropertyChanges {
                target: materialimage04
                visible: false
            }
            PropertyChanges {
                target: materialimage03
                visible: false
            }
            PropertyChanges {
                target: materialimage02
                visible: false
            }
            PropertyChanges {
                target: materialimage01
                visible: false
            }
            PropertyChanges {
                target: effectimage07
                visible: false
            }
            PropertyChanges {
                target: effectimage06
                visible: true
            }
        },
        State {
            name: "state_type_Effects_Number_3"
            extend: "state_type_Materials_Number_1"
            PropertyChanges {
                target: materialimage10
                visible: false
            }
            PropertyChanges {
                target: materialimage09
                visible: false
            }
            PropertyChanges {
                target: materialimage08
                visible: false
            }
            PropertyChanges {
                target: materialimage07
                visible: false
            }
            PropertyChanges {
                target: materialimage06
                visible: false
            }
            PropertyChanges {
                target: materialimage05
                visible: false
            }
            PropertyChanges {
                target: materialimage04
                visible: false
            }
            PropertyChanges {
                target: materialimage03
                visible: false
            }
            PropertyChanges {
                target: materialimage02
                visible: false
            }
            PropertyChanges {
                target: materialimage01
                visible: false
            }
            PropertyChanges {
                target: effectimage07
                visible: false
            }
            PropertyChanges {
                target: effectimage06
                visible: false
            }
            PropertyChanges {
                target: effectimage05
                visible: true
            }
        },
        State {
            name: "state_type_Effects_Number_7"
            extend: "state_type_Materials_Number_1"
            PropertyChanges {
                target: materialimage10
                visible: false
            }
            PropertyChanges {
                target: materialimage09
                visible: false
            }
            PropertyChanges {
                target: materialimage08
                visible: false
            }
            PropertyChanges {
                target: materialimage07
                visible: false
            }
            PropertyChanges {
                target: materialimage06
                visible: false
            }
            PropertyChanges {
                target: materialimage05
                visible: false
            }
            PropertyChanges {
                target: materialimage04
                visible: false
            }
            PropertyChanges {
                target: materialimage03
                visible: false
            }
            PropertyChanges {
                target: materialimage02
                visible: false
            }
            PropertyChanges {
                target: materialimage01
                visible: false
            }
            PropertyChanges {
                target: effectimage07
                visible: false
            }
            PropertyChanges {
                target: effectimage06
                visible: false
            }
            PropertyChanges {
                target: effectimage05
                visible: false
            }
            PropertyChanges {
                target: effectimage04
                visible: false
            }
            PropertyChanges {
                target: effectimage03
                visible: false
            }
            PropertyChanges {
                target: effectimage02
                visible: false
            }
            PropertyChanges {
                target: effectimage01
                visible: true
            }
        },
        State {
            name: "state_type_Effects_Number_4"
            extend: "state_type_Materials_Number_1"
            PropertyChanges {
                target: materialimage10
                visible: false
            }
            PropertyChanges {
                target: materialimage09
                visible: false
            }
            PropertyChanges {
                target: materialimage08
                visible: false
            }
            PropertyChanges {
                target: materialimage07
                visible: false
            }
            PropertyChanges {
                target: materialimage06
                visible: false
            }
            PropertyChanges {
                target: materialimage05
                visible: false
            }
            PropertyChanges {
                target: materialimage04
                visible: false
            }
            PropertyChanges {
                target: materialimage03
                visible: false
            }
            PropertyChanges {
                target: materialimage02
                visible: false
            }
            PropertyChanges {
                target: materialimage01
                visible: false
            }
            PropertyChanges {
                target: effectimage07
                visible: false
            }
            PropertyChanges {
                target: effectimage06
                visible: false
            }
            PropertyChanges {
                target: effectimage05
                visible: false
            }
            PropertyChanges {
                target: effectimage04
                visible: true
            }
        },
        State {
            name: "state_type_Effects_Number_5"
            extend: "state_type_Materials_Number_1"
            PropertyChanges {
                target: materialimage10
                visible: false
            }
            PropertyChanges {
                target: materialimage09
                visible: false
            }
            PropertyChanges {
                target: materialimage08
                visible: false
            }
            PropertyChanges {
                target: materialimage07
                visible: false
            }
            PropertyChanges {
                target: materialimage06
                visible: false
            }
            PropertyChanges {
                target: materialimage05
                visible: false
            }
            PropertyChanges {
                target: materialimage04
                visible: false
            }
            PropertyChanges {
                target: materialimage03
                visible: false
            }
            PropertyChanges {
                target: materialimage02
                visible: false
            }
            PropertyChanges {
                target: materialimage01
                visible: false
            }
            PropertyChanges {
                target: effectimage07
                visible: false
            }
            PropertyChanges {
                target: effectimage06
                visible: false
            }
            PropertyChanges {
                target: effectimage05
                visible: false
            }
            PropertyChanges {
                target: effectimage04
                visible: false
            }
            PropertyChanges {
                target: effectimage03
                visible: true
            }
        },
        State {
            name: "state_type_Effects_Number_8"
            extend: "state_type_Materials_Number_1"
            PropertyChanges {
                target: materialimage10
                visible: false
            }
            PropertyChanges {
                target: materialimage09
                visible: false
            }
            PropertyChanges {
                target: materialimage08
                visible: false
            }
            PropertyChanges {
                target: materialimage07
                visible: false
            }
            PropertyChanges {
                target: materialimage06
                visible: false
            }
            PropertyChanges {
                target: materialimage05
                visible: false
            }
            PropertyChanges {
                target: materialimage04
                visible: false
            }
            PropertyChanges {
                target: materialimage03
                visible: false
            }
            PropertyChanges {
                target: materialimage02
                visible: false
            }
            PropertyChanges {
                target: materialimage01
                visible: false
            }
            PropertyChanges {
                target: effectimage07
                visible: false
            }
            PropertyChanges {
                target: effectimage06
                visible: false
            }
            PropertyChanges {
                target: effectimage05
                visible: false
            }
            PropertyChanges {
                target: effectimage04
                visible: false
            }
            PropertyChanges {
                target: effectimage03
                visible: false
            }
            PropertyChanges {
                target: effectimage02
                visible: false
            }
            PropertyChanges {
                target: effectimage01
                visible: true
                fillColor: "#f9bcd6"
            }
        },
        State {
            name: "state_type_Effects_Number_6"
            extend: "state_type_Materials_Number_1"
            PropertyChanges {
                target: materialimage10
                visible: false
            }
            PropertyChanges {
                target: materialimage09
                visible: false
            }
            PropertyChanges {
                target: materialimage08
                visible: false
            }
            PropertyChanges {
                target: materialimage07
                visible: false
            }
            PropertyChanges {
                target: materialimage06
                visible: false
            }
            PropertyChanges {
                target: materialimage05
                visible: false
            }
            PropertyChanges {
                target: materialimage04
                visible: false
            }
            PropertyChanges {
                target: materialimage03
                visible: false
            }
            PropertyChanges {
                target: materialimage02
                visible: false
            }
            PropertyChanges {
                target: materialimage01
                visible: false
            }
            PropertyChanges {
                target: effectimage07
                visible: false
            }
            PropertyChanges {
                target: effectimage06
                visible: false
            }
            PropertyChanges {
                target: effectimage05
                visible: false
            }
            PropertyChanges {
                target: effectimage04
                visible: false
            }
            PropertyChanges {
                target: effectimage03
                visible: false
            }
            PropertyChanges {
                target: effectimage02
                visible: true
            }
        },
        State {
            name: "state_type_Effects_Number_9"
            extend: "state_type_Materials_Number_1"
            PropertyChanges {
                target: materialimage10
                visible: false
            }
            PropertyChanges {
                target: materialimage09
                visible: false
            }
            PropertyChanges {
                target: materialimage08
                visible: false
            }
            PropertyChanges {
                target: materialimage07
                visible: false
            }
            PropertyChanges {
                target: materialimage06
                visible: false
            }
            PropertyChanges {
                target: materialimage05
                visible: false
            }
            PropertyChanges {
                target: materialimage04
                visible: false
            }
            PropertyChanges {
                target: materialimage03
                visible: false
            }
            PropertyChanges {
                target: materialimage02
                visible: false
            }
            PropertyChanges {
                target: materialimage01
                visible: false
            }
            PropertyChanges {
                target: effectimage07
                visible: false
            }
            PropertyChanges {
                target: effectimage06
                visible: false
            }
            PropertyChanges {
                target: effectimage05
                visible: false
            }
            PropertyChanges {
                target: effectimage04
                visible: false
            }
            PropertyChanges {
                target: effectimage03
                visible: false
            }
            PropertyChanges {
                target: effectimage02
                visible: false
            }
            PropertyChanges {
                target: effectimage01
                visible: true
                fillColor: "#fbd2e3"
            }
        },
        State {
            name: "state_type_Effects_Number_10"
            extend: "state_type_Materials_Number_1"
            PropertyChanges {
                target: materialimage10
                visible: false
            }
            PropertyChanges {
                target: materialimage09
                visible: false
            }
            PropertyChanges {
                target: materialimage08
                visible: false
            }
            PropertyChanges {
                target: materialimage07
                visible: false
            }
            PropertyChanges {
                target: materialimage06
                visible: false
            }
            PropertyChanges {
                target: materialimage05
                visible: false
            }
            PropertyChanges {
                target: materialimage04
                visible: false
            }
            PropertyChanges {
                target: materialimage03
                visible: false
            }
            PropertyChanges {
                target: materialimage02
                visible: false
            }
            PropertyChanges {
                target: materialimage01
                visible: false
            }
            PropertyChanges {
                target: effectimage07
                visible: false
            }
            PropertyChanges {
                target: effectimage06
                visible: false
            }
            PropertyChanges {
                target: effectimage05
                visible: false
            }
            PropertyChanges {
                target: effectimage04
                visible: false
            }
            PropertyChanges {
                target: effectimage03
                visible: false
            }
            PropertyChanges {
                target: effectimage02
                visible: false
            }
            PropertyChanges {
                target: effectimage01
                visible: true
                fillColor: "#fde9f1"
            }
        },
        State {
            name: "state_type_3DModel_Number_1"
            extend: "state_type_Materials_Number_1"
            PropertyChanges {
                target: materialimage10
                visible: false
            }
            PropertyChanges {
                target: materialimage09
                visible: false
            }
            PropertyChanges {
                target: materialimage08
                visible: false
            }
            PropertyChanges {
                target: materialimage07
                visible: false
            }
            PropertyChanges {
                target: materialimage06
                visible: false
            }
            PropertyChanges {
                target: materialimage05
                visible: false
            }
            PropertyChanges {
                target: materialimage04
                visible: false
            }
            PropertyChanges {
                target: materialimage03
                visible: false
            }
            PropertyChanges {
                target: materialimage02
                visible: false
            }
            PropertyChanges {
                target: materialimage01
                visible: false
            }
            PropertyChanges {
                target: effectimage07
                visible: false
            }
            PropertyChanges {
                target: effectimage06
                visible: false
            }
            PropertyChanges {
                target: effectimage05
                visible: false
            }
            PropertyChanges {
                target: effectimage04
                visible: false
            }
            PropertyChanges {
                target: effectimage03
                visible: false
            }
            PropertyChanges {
                target: effectimage02
                visible: false
            }
            PropertyChanges {
                target: effectimage01
                visible: false
            }
            PropertyChanges {
                target: dmodelimage03
                visible: true
            }
        },
        State {
            name: "state_type_3DModel_Number_2"
            extend: "state_type_Materials_Number_1"
            PropertyChanges {
                target: materialimage10
                visible: false
            }
            PropertyChanges {
                target: materialimage09
                visible: false
            }
            PropertyChanges {
                target: materialimage08
                visible: false
            }
            PropertyChanges {
                target: materialimage07
                visible: false
            }
            PropertyChanges {
                target: materialimage06
                visible: false
            }
            PropertyChanges {
                target: materialimage05
                visible: false
            }
            PropertyChanges {
                target: materialimage04
                visible: false
            }
            PropertyChanges {
                target: materialimage03
                visible: false
            }
            PropertyChanges {
                target: materialimage02
                visible: false
            }
            PropertyChanges {
                target: materialimage01
                visible: false
            }
            PropertyChanges {
                target: effectimage07
                visible: false
            }
            PropertyChanges {
                target: effectimage06
                visible: false
            }
            PropertyChanges {
                target: effectimage05
                visible: false
            }
            PropertyChanges {
                target: effectimage04
                visible: false
            }
            PropertyChanges {
                target: effectimage03
                visible: false
            }
            PropertyChanges {
                target: effectimage02
                visible: false
            }
            PropertyChanges {
                target: effectimage01
                visible: false
            }
            PropertyChanges {
                target: dmodelimage03
                visible: false
            }
            PropertyChanges {
                target: dmodelimage02
                visible: true
            }
        },
        State {
            name: "state_type_3DModel_Number_3"
            extend: "state_type_Materials_Number_1"
            PropertyChanges {
                target: materialimage10
                visible: false
            }
            PropertyChanges {
                target: materialimage09
                visible: false
            }
            PropertyChanges {
                target: materialimage08
                visible: false
            }
            PropertyChanges {
                target: materialimage07
                visible: false
            }
            PropertyChanges {
                target: materialimage06
                visible: false
            }
            PropertyChanges {
                target: materialimage05
                visible: false
            }
            PropertyChanges {
                target: materialimage04
                visible: false
            }
            PropertyChanges {
                target: materialimage03
                visible: false
            }
            PropertyChanges {
                target: materialimage02
                visible: false
            }
            PropertyChanges {
                target: materialimage01
                visible: false
            }
            PropertyChanges {
                target: effectimage07
                visible: false
            }
            PropertyChanges {
                target: effectimage06
                visible: false
            }
            PropertyChanges {
                target: effectimage05
                visible: false
            }
            PropertyChanges {
                target: effectimage04
                visible: false
            }
            PropertyChanges {
                target: effectimage03
                visible: false
            }
            PropertyChanges {
                target: effectimage02
                visible: false
            }
            PropertyChanges {
                target: effectimage01
                visible: false
            }
            PropertyChanges {
                target: dmodelimage03
                visible: false
            }
            PropertyChanges {
                target: dmodelimage02
                visible: false
            }
            PropertyChanges {
                target: dmodelimage01
                visible: true
            }
        },
        State {
            name: "state_type_3DModel_Number_4"
            extend: "state_type_Materials_Number_1"
            PropertyChanges {
                target: materialimage10
                visible: false
            }
            PropertyChanges {
                target: materialimage09
                visible: false
            }
            PropertyChanges {
                target: materialimage08
                visible: false
            }
            PropertyChanges {
                target: materialimage07
                visible: false
            }
            PropertyChanges {
                target: materialimage06
                visible: false
            }
            PropertyChanges {
                target: materialimage05
                visible: false
            }
            PropertyChanges {
                target: materialimage04
                visible: false
            }
            PropertyChanges {
                target: materialimage03
                visible: false
            }
            PropertyChanges {
                target: materialimage02
                visible: false
            }
            PropertyChanges {
                target: materialimage01
                visible: false
            }
            PropertyChanges {
                target: effectimage07
                visible: false
            }
            PropertyChanges {
                target: effectimage06
                visible: false
            }
            PropertyChanges {
                target: effectimage05
                visible: false
            }
            PropertyChanges {
                target: effectimage04
                visible: false
            }
            PropertyChanges {
                target: effectimage03
                visible: false
            }
            PropertyChanges {
                target: effectimage02
                visible: false
            }
            PropertyChanges {
                target: effectimage01
                visible: false
            }
            PropertyChanges {
                target: dmodelimage03
                visible: false
            }
            PropertyChanges {
                target: dmodelimage02
                visible: false
            }
            PropertyChanges {
                target: dmodelimage01
                visible: true
                fillColor: "#fbedc9"
            }
        }
    ]
}

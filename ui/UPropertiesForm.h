// The step properties window "Vlastnosti kroku", beside the main window: one
// block of controls per property of the step selected in the main window's
// step list. Every change is written into the step at once (with the frame
// run held off), and the preview is redrawn so that it shows on the current
// frame. Values that steps change themselves (automatic contrast and
// brightness, a raised outer radius) come back into the controls on the
// main window's refresh tick.
#pragma once

#include <QCheckBox>
#include <QColorDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/Values.h"

namespace poloha {
class TCore;
class TStep;
}  // namespace poloha

namespace poloha::ui {

struct TForms;

// The colour field of a tpTColor property: a square filled with the colour
// (0x00BBGGRR, or a system colour); a mouse press asks for another one.
class TColorShape : public QWidget {
public:
    explicit TColorShape(QWidget* parent);
    std::uint32_t Color() const { return color_; }
    void SetColor(std::uint32_t color);
    std::function<void()> OnPress;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::uint32_t color_ = 0;
};

class TPropertiesForm : public QWidget {
public:
    // FormCreate: shown when the main window's "Zobrazit vlastnosti" is checked.
    TPropertiesForm(TCore& core, TForms& forms, bool show);

    // Rebuilds the controls for the selected step (main window: a step row
    // selected, the end of a method switch). Asked for while a WriteBack or
    // another build waits for the frame run, it is carried out after that.
    void BuildControls();
    // Writes every control's value into the step, with Processing off and
    // no frame run under way, then has the preview redraw. `source` is the
    // block whose control changed (-1: none in particular).
    void WriteBack(int source = -1);
    // Shows the values that steps wrote themselves since the controls last
    // showed them (the main window's refresh tick). Never waits for the frame
    // run: a tick that finds one under way leaves the values to the next.
    void RefreshValues();

    // The controls of one property, in the order they were created.
    struct TBlock {
        TPinType Type = TPinType::tpInteger;
        QLabel* Label = nullptr;
        QSlider* TrackBar = nullptr;    // tpInteger
        QSpinBox* SpinEdit = nullptr;   // tpInteger
        QCheckBox* CheckBox = nullptr;  // tpBoolean
        QLineEdit* Edit = nullptr;      // tpReal
        TColorShape* Shape = nullptr;   // tpTColor
        QFrame* Bevel = nullptr;        // the separator line
    };
    std::vector<TBlock> Blocks;
    // Every control the window created for the current step, in order.
    std::vector<QWidget*> PropertyControls;
    bool Building = false;
    bool Writing = false;

    QColorDialog* ColorDialog1;
    // Asks for a colour, preset to the given one; nothing when the user
    // cancels. ColorDialog1 unless a test puts its own answer here.
    std::function<std::optional<std::uint32_t>(std::uint32_t preset)> ChooseColor;

    // The window's size in the design's arithmetic (client + frame).
    int OuterWidth() const;
    int OuterHeight() const;

protected:
    void showEvent(QShowEvent* event) override;   // FormShow: beside the main window
    void closeEvent(QCloseEvent* event) override;  // FormClose: the box is unchecked

private:
    // A stored property value, as the controls show it.
    struct TValueCopy {
        TPinType Type = TPinType::tpInteger;
        std::int32_t Integer = 0;
        bool Boolean = false;
        double Real = 0.0;
        std::uint32_t Color = 0;
        bool operator==(const TValueCopy& other) const;
    };

    // The step the window stands for, or null: no method or step row
    // selected, the totals row "Celkem", or a step list that no longer
    // matches the method (the editor changed it).
    TStep* SelectedStep() const;
    // The step the controls were built for, while they still stand for it;
    // null once a rebuild found nothing to build for (the totals row, no
    // selection, the end of a method switch) or the editor changed the method.
    TStep* BuiltStep() const;
    static std::vector<TValueCopy> CopyValues(const TStep& step);
    static void StoreValue(TStep& step, std::size_t i, const TValueCopy& value);
    // Sets block i's controls to the value, without writing it back.
    void ShowValue(std::size_t i, const TValueCopy& value);
    // The value block i's controls hold; nothing for a real whose text is no number.
    std::optional<TValueCopy> ControlValue(std::size_t i) const;
    // True while the user is in the middle of changing block i.
    bool UserIsChanging(std::size_t i) const;
    // Replaces the controls by one block per property of the step.
    void CreateBlocks(const TStep& step, const std::vector<TValueCopy>& values, const std::vector<std::string>& names);
    void ConnectBlock(std::size_t i);
    void RunPendingBuild();

    TCore& core_;
    TForms& forms_;
    const TStep* builtFor_ = nullptr;    // compared only, never used to reach the step
    int builtMethod_ = -1, builtRow_ = -1;
    std::vector<TValueCopy> shown_;       // per block: the stored value the controls were last set from or wrote
    bool syncing_ = false;                // controls being set by the program
    bool buildPending_ = false;
    int missedReads_ = 0;                 // refresh ticks in a row that found a frame run under way
};

}  // namespace poloha::ui

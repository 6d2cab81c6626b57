#include "ui/UPropertiesForm.h"

#include <QCloseEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/Core.h"
#include "engine/TextForms.h"
#include "platform/Canvas.h"
#include "ui/Application.h"
#include "ui/DisplayWindows.h"
#include "ui/Forms.h"
#include "ui/UMainWindow.h"

namespace poloha::ui {

namespace {

// Refresh ticks that may find a frame run under way before the window asks
// the runs to let it in (about a third of a second at the 15 ms tick).
constexpr int kInsistAfter = 20;

// The track bar's range; a stored value outside it is shown at the nearer end.
constexpr int kTrackMin = 1, kTrackMax = 255;

QString DecimalPoint() { return QLocale().decimalPoint(); }

// A real in the general form with up to 15 significant digits and the user's
// decimal separator.
QString RealText(double value) {
    QString text = QString::fromStdString(FloatToStr(value));
    text.replace(QLatin1Char('.'), DecimalPoint());
    return text;
}

// The user's decimal separator, or ".", which reads the same everywhere.
std::optional<double> RealFromText(const QString& text) {
    QString plain = text;
    plain.replace(DecimalPoint(), QStringLiteral("."));
    return TryStrToFloat(plain.toStdString());
}

QColor ToQColor(std::uint32_t color) {
    const TRgb rgb = ColorToRgb(color).value_or(RgbBlack);
    return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                  static_cast<int>(rgb & 0xFF));
}

// Clears a flag however the scope ends.
struct TFlagScope {
    bool& flag;
    explicit TFlagScope(bool& f) : flag(f) { flag = true; }
    ~TFlagScope() { flag = false; }
};

}  // namespace

TColorShape::TColorShape(QWidget* parent) : QWidget(parent) {}

void TColorShape::SetColor(std::uint32_t color) {
    if (color == color_) return;
    color_ = color;
    update();
}

void TColorShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A colour without a value (clNone) leaves the square empty.
    if (ColorToRgb(color_)) painter.fillRect(rect(), ToQColor(color_));
    painter.setPen(Qt::black);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TColorShape::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (OnPress) OnPress();
}

bool TPropertiesForm::TValueCopy::operator==(const TValueCopy& other) const {
    if (Type != other.Type) return false;
    switch (Type) {
        case TPinType::tpInteger: return Integer == other.Integer;
        case TPinType::tpBoolean: return Boolean == other.Boolean;
        case TPinType::tpReal:
            return std::memcmp(&Real, &other.Real, sizeof Real) == 0;  // NaN equals itself here
        case TPinType::tpTColor: return Color == other.Color;
        default: return true;
    }
}

TPropertiesForm::TPropertiesForm(TCore& core, TForms& forms, bool show)
    : QWidget(nullptr, Qt::Window), core_(core), forms_(forms) {
    setWindowTitle(QString::fromUtf8("Vlastnosti kroku"));
    resize(194 - TCanvas::FrameExtraWidth, 191 - TCanvas::FrameExtraHeight);
    ColorDialog1 = new QColorDialog(this);
    ChooseColor = [this](std::uint32_t preset) -> std::optional<std::uint32_t> {
        ColorDialog1->setCurrentColor(ToQColor(preset));
        if (ColorDialog1->exec() != QDialog::Accepted) return std::nullopt;
        const QColor c = ColorDialog1->selectedColor();
        return static_cast<std::uint32_t>(c.red()) | static_cast<std::uint32_t>(c.green()) << 8 |
               static_cast<std::uint32_t>(c.blue()) << 16;
    };
    setVisible(show);
}

int TPropertiesForm::OuterWidth() const { return width() + TCanvas::FrameExtraWidth; }

int TPropertiesForm::OuterHeight() const { return height() + TCanvas::FrameExtraHeight; }

void TPropertiesForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (const TMainWindow* main = forms_.MainWindow) {
        const QRect frame = main->frameGeometry();
        move(frame.left() + frame.width(), frame.top());
    }
}

void TPropertiesForm::closeEvent(QCloseEvent* event) {
    event->accept();
    if (forms_.MainWindow) forms_.MainWindow->CheckBox4->setChecked(false);
}

TStep* TPropertiesForm::SelectedStep() const {
    if (core_.RunningMethodChanged()) return nullptr;
    const int method = core_.MethodList.Selected();
    const int row = core_.StepList.Selected();
    if (method < 0 || row < 0 || method >= static_cast<int>(core_.Methods.size())) return nullptr;
    if (core_.StepList.Cell(row, 1) == "Celkem") return nullptr;  // the totals row
    std::vector<TStep>& steps = core_.Methods[static_cast<std::size_t>(method)].Steps;
    if (row >= static_cast<int>(steps.size())) return nullptr;
    return &steps[static_cast<std::size_t>(row)];
}

TStep* TPropertiesForm::BuiltStep() const {
    if (builtFor_ == nullptr || core_.RunningMethodChanged()) return nullptr;
    if (builtMethod_ < 0 || builtMethod_ >= static_cast<int>(core_.Methods.size())) return nullptr;
    std::vector<TStep>& steps = core_.Methods[static_cast<std::size_t>(builtMethod_)].Steps;
    if (builtRow_ < 0 || builtRow_ >= static_cast<int>(steps.size())) return nullptr;
    TStep& step = steps[static_cast<std::size_t>(builtRow_)];
    if (&step != builtFor_ || step.PropValues.size() != Blocks.size()) return nullptr;
    for (std::size_t i = 0; i < Blocks.size(); ++i)
        if (step.PropValues[i].PinType != Blocks[i].Type) return nullptr;
    return &step;
}

std::vector<TPropertiesForm::TValueCopy> TPropertiesForm::CopyValues(const TStep& step) {
    std::vector<TValueCopy> values;
    values.reserve(step.PropValues.size());
    for (const TPinValue& slot : step.PropValues) {
        TValueCopy& v = values.emplace_back();
        v.Type = slot.PinType;
        const TValue* value = slot.Value.get();
        if (value == nullptr || value->Kind != slot.PinType) continue;
        switch (slot.PinType) {
            case TPinType::tpInteger: v.Integer = static_cast<const TIntegerType*>(value)->Value; break;
            case TPinType::tpBoolean: v.Boolean = static_cast<const TBooleanType*>(value)->IsTrue(); break;
            case TPinType::tpReal: v.Real = static_cast<const TRealType*>(value)->Value; break;
            case TPinType::tpTColor: v.Color = static_cast<const TColorType*>(value)->Value; break;
            default: break;
        }
    }
    return values;
}

void TPropertiesForm::StoreValue(TStep& step, std::size_t i, const TValueCopy& v) {
    TPinValue& slot = step.PropValues[i];
    if (!slot.Value || slot.Value->Kind != slot.PinType) slot.Value = CreateValue(slot.PinType);
    TValue* value = slot.Value.get();
    if (value == nullptr) return;
    switch (slot.PinType) {
        case TPinType::tpInteger: static_cast<TIntegerType*>(value)->Value = v.Integer; break;
        case TPinType::tpBoolean: static_cast<TBooleanType*>(value)->Value = v.Boolean ? 1 : 0; break;
        case TPinType::tpReal: static_cast<TRealType*>(value)->Value = v.Real; break;
        case TPinType::tpTColor: static_cast<TColorType*>(value)->Value = v.Color; break;
        default: break;
    }
}

void TPropertiesForm::ShowValue(std::size_t i, const TValueCopy& v) {
    const TBlock& block = Blocks[i];
    const TFlagScope syncing(syncing_);
    switch (block.Type) {
        case TPinType::tpInteger:
            block.TrackBar->setValue(std::clamp(v.Integer, kTrackMin, kTrackMax));
            // The spin edit shows the stored value, also one outside the track bar's range.
            block.SpinEdit->setRange(std::min(kTrackMin, v.Integer), std::max(kTrackMax, v.Integer));
            block.SpinEdit->setValue(v.Integer);
            break;
        case TPinType::tpBoolean: block.CheckBox->setChecked(v.Boolean); break;
        case TPinType::tpReal:
            block.Edit->setText(RealText(v.Real));
            block.Edit->setCursorPosition(0);  // a long number shows its first digits
            break;
        case TPinType::tpTColor: block.Shape->SetColor(v.Color); break;
        default: break;
    }
    shown_[i] = v;
}

std::optional<TPropertiesForm::TValueCopy> TPropertiesForm::ControlValue(std::size_t i) const {
    const TBlock& block = Blocks[i];
    TValueCopy v;
    v.Type = block.Type;
    switch (block.Type) {
        case TPinType::tpInteger: v.Integer = block.TrackBar->value(); return v;
        case TPinType::tpBoolean: v.Boolean = block.CheckBox->isChecked(); return v;
        case TPinType::tpReal: {
            const std::optional<double> real = RealFromText(block.Edit->text());
            if (!real) return std::nullopt;  // half typed: the stored value stays
            v.Real = *real;
            return v;
        }
        case TPinType::tpTColor: v.Color = block.Shape->Color(); return v;
        default: return std::nullopt;
    }
}

bool TPropertiesForm::UserIsChanging(std::size_t i) const {
    const TBlock& block = Blocks[i];
    switch (block.Type) {
        case TPinType::tpInteger: return block.TrackBar->isSliderDown() || block.SpinEdit->hasFocus();
        case TPinType::tpReal: return block.Edit->hasFocus();
        default: return false;
    }
}

void TPropertiesForm::ConnectBlock(std::size_t i) {
    const TBlock& block = Blocks[i];
    const int source = static_cast<int>(i);
    switch (block.Type) {
        case TPinType::tpInteger:
            // The track bar and the spin edit follow each other; the track
            // bar's position is what is written.
            connect(block.TrackBar, &QSlider::valueChanged, this, [this, i, source](int position) {
                if (syncing_ || Building || i >= Blocks.size()) return;
                {
                    const TFlagScope syncing(syncing_);
                    Blocks[i].SpinEdit->setRange(kTrackMin, kTrackMax);
                    Blocks[i].SpinEdit->setValue(position);
                }
                Guarded([&] { WriteBack(source); });
            });
            connect(block.SpinEdit, &QSpinBox::valueChanged, this, [this, i, source](int value) {
                if (syncing_ || Building || i >= Blocks.size()) return;
                {
                    const TFlagScope syncing(syncing_);
                    Blocks[i].TrackBar->setValue(value);
                    Blocks[i].SpinEdit->setRange(kTrackMin, kTrackMax);
                    Blocks[i].SpinEdit->setValue(Blocks[i].TrackBar->value());
                }
                Guarded([&] { WriteBack(source); });
            });
            break;
        case TPinType::tpBoolean:
            connect(block.CheckBox, &QCheckBox::clicked, this, [this, source] { Guarded([&] { WriteBack(source); }); });
            break;
        case TPinType::tpReal:
            connect(block.Edit, &QLineEdit::textEdited, this, [this, source] { Guarded([&] { WriteBack(source); }); });
            break;
        case TPinType::tpTColor:
            block.Shape->OnPress = [this, i, source] {
                if (Building || !ChooseColor || i >= Blocks.size()) return;
                TColorShape* shape = Blocks[i].Shape;
                const std::optional<std::uint32_t> chosen = ChooseColor(shape->Color());
                if (!chosen || i >= Blocks.size() || Blocks[i].Shape != shape) return;  // cancelled, or rebuilt meanwhile
                shape->SetColor(*chosen);
                Guarded([&] { WriteBack(source); });
            };
            break;
        default: break;
    }
}

void TPropertiesForm::BuildControls() {
    if (Building || Writing) {
        // Carried out once the build or the WriteBack under way has ended,
        // never inside its wait for the frame run.
        buildPending_ = true;
        return;
    }
    {
        const TFlagScope building(Building);
        // The values are read while no frame run executes: a step may be
        // writing them. The wait lets the UI work, so the step is looked up
        // once it is over.
        const TStep* step = nullptr;
        std::vector<TValueCopy> values;
        std::vector<std::string> names;
        if (SelectedStep() != nullptr) {
            core_.OutsideRun([&] {
                step = SelectedStep();
                if (step == nullptr) return;
                builtMethod_ = core_.MethodList.Selected();
                builtRow_ = core_.StepList.Selected();
                values = CopyValues(*step);
                const bool known = step->DefIndex >= 0 && step->DefIndex < static_cast<int>(core_.StepDefs.size());
                const auto* props = known ? &core_.StepDefs[static_cast<std::size_t>(step->DefIndex)]->Properties : nullptr;
                for (std::size_t i = 0; i < values.size(); ++i)
                    names.push_back(props != nullptr && i < props->size() ? (*props)[i].Name : std::string());
            });
        }
        if (step == nullptr) {
            // Nothing selected, or the totals row: the window keeps its
            // controls, which stand for no step any more.
            builtFor_ = nullptr;
        } else {
            CreateBlocks(*step, values, names);
        }
    }
    RunPendingBuild();
}

void TPropertiesForm::CreateBlocks(const TStep& step, const std::vector<TValueCopy>& values,
                                   const std::vector<std::string>& names) {
    for (QWidget* control : PropertyControls) {
        disconnect(control, nullptr, this, nullptr);
        control->hide();
        control->deleteLater();  // one of them may be the sender of the event under way
    }
    PropertyControls.clear();
    Blocks.clear();
    shown_.clear();
    builtFor_ = &step;

    const int w = OuterWidth();
    int y = 0;
    auto add = [this](QWidget* control, int x, int top, int width, int height) {
        control->setGeometry(x, top, width, height);
        control->setVisible(true);
        PropertyControls.push_back(control);
    };
    for (std::size_t i = 0; i < values.size(); ++i) {
        TBlock& block = Blocks.emplace_back();
        block.Type = values[i].Type;
        shown_.push_back(values[i]);
        block.Label = new QLabel(QString::fromStdString(names[i] + ":"), this);
        block.Label->adjustSize();
        add(block.Label, 0, y, block.Label->width(), block.Label->height());
        y += 16;
        switch (block.Type) {
            case TPinType::tpInteger:
                block.TrackBar = new QSlider(Qt::Horizontal, this);
                block.TrackBar->setRange(kTrackMin, kTrackMax);
                block.TrackBar->setTickInterval(10);
                block.TrackBar->setTickPosition(QSlider::TicksBelow);
                add(block.TrackBar, 0, y, std::max(0, w - 65), 30);
                block.SpinEdit = new QSpinBox(this);
                add(block.SpinEdit, w - 60, y, 50, 22);
                y += 35;
                break;
            case TPinType::tpBoolean:
                block.CheckBox = new QCheckBox(QString::fromUtf8("Zapnuto"), this);
                block.CheckBox->adjustSize();
                add(block.CheckBox, 0, y, block.CheckBox->width(), block.CheckBox->height());
                y += 20;
                break;
            case TPinType::tpReal:
                block.Edit = new QLineEdit(this);
                add(block.Edit, 0, y, 60, 20);
                y += 22;
                break;
            case TPinType::tpTColor:
                block.Shape = new TColorShape(this);
                add(block.Shape, 0, y, 33, 33);
                y += 36;
                break;
            default: break;
        }
        block.Bevel = new QFrame(this);
        block.Bevel->setFrameStyle(QFrame::Box | QFrame::Sunken);
        add(block.Bevel, 0, y, std::max(0, w - 10), 3);
        y += 5;
        ShowValue(i, values[i]);
        ConnectBlock(i);
    }
    resize(width(), std::max(0, y + 30 - TCanvas::FrameExtraHeight));
}

void TPropertiesForm::RunPendingBuild() {
    if (!buildPending_ || Building || Writing) return;
    buildPending_ = false;
    BuildControls();
}

void TPropertiesForm::WriteBack(int source) {
    // Nothing while the controls are replaced. A WriteBack asked for from the
    // wait of the one under way needs no run of its own: that one writes the
    // controls as they are once its wait is over.
    if (Building || Writing) return;
    {
        const TFlagScope writing(Writing);
        if (SelectedStep() != nullptr) {
            core_.StopProcessingAndWait();
            // Into the step the controls stand for: the user may have picked
            // another one during the wait, whose rebuild comes afterwards.
            if (TStep* step = BuiltStep()) {
                // A value a step changed itself since the controls showed it
                // comes into its control first, so that writing every
                // property does not put the old value back.
                const std::vector<TValueCopy> stored = CopyValues(*step);
                for (std::size_t i = 0; i < Blocks.size(); ++i)
                    if (static_cast<int>(i) != source && !(stored[i] == shown_[i])) ShowValue(i, stored[i]);
                for (std::size_t i = 0; i < Blocks.size(); ++i) {
                    const std::optional<TValueCopy> value = ControlValue(i);
                    if (!value) continue;
                    StoreValue(*step, i, *value);
                    shown_[i] = *value;
                    // A value outside the track bar's range was written as its
                    // nearer end: the spin edit shows what is stored now.
                    if (value->Type == TPinType::tpInteger && Blocks[i].SpinEdit->value() != value->Integer)
                        ShowValue(i, *value);
                }
            }
            core_.Processing.store(true);
            // The preview re-runs the method on the current frame, also while paused.
            if (forms_.Preview) forms_.Preview->FormPaint();
        }
    }
    RunPendingBuild();
}

void TPropertiesForm::RefreshValues() {
    if (!isVisible() || Building || Writing || Blocks.empty()) return;
    bool fits = false;
    std::vector<TValueCopy> stored;
    const bool read = core_.TryOutsideRun(
        [&] {
            const TStep* step = BuiltStep();
            fits = step != nullptr;
            if (fits) stored = CopyValues(*step);
        },
        missedReads_ >= kInsistAfter);
    if (!read) {
        ++missedReads_;
        return;
    }
    missedReads_ = 0;
    if (!fits) return;
    for (std::size_t i = 0; i < Blocks.size(); ++i)
        if (!(stored[i] == shown_[i]) && !UserIsChanging(i)) ShowValue(i, stored[i]);
}

}  // namespace poloha::ui

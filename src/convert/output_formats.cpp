// The four output formats on the walk: each names its kernel, its pixel
// size and its row order; the kernels hold the arithmetic.
#include "convert/output_formats.h"

namespace zoduva {
namespace {

WalkPlan PlanOf(const WalkPlan& plan, PixelFormat format, RowOrder order) {
    WalkPlan formatted = plan;
    formatted.kernel = ActiveKernels().rowPair[static_cast<int>(format)][plan.zoom ? 1 : 0];
    formatted.bytesPerPixel = BytesPerPixelOf(format);
    formatted.order = order;
    return formatted;
}

}  // namespace

void Convert8BitFrame(const WalkPlan& plan) { WalkFrame(PlanOf(plan, PixelFormat::Palette8, RowOrder::Forward)); }

void Convert8BitMbRow(const WalkPlan& plan, int32_t p, int32_t& mbIndex) {
    WalkMbRow(PlanOf(plan, PixelFormat::Palette8, RowOrder::Forward), p, mbIndex);
}

void ConvertRgb555Frame(const WalkPlan& plan, bool topDown) {
    WalkFrame(PlanOf(plan, PixelFormat::Rgb555, topDown ? RowOrder::Reversed : RowOrder::Forward));
}

void ConvertRgb555MbRow(const WalkPlan& plan, int32_t p, int32_t& mbIndex) {
    WalkMbRow(PlanOf(plan, PixelFormat::Rgb555, RowOrder::Forward), p, mbIndex);
}

void ConvertRgb555MbRowReversed(const WalkPlan& plan, int32_t p, int32_t& mbIndex) {
    WalkMbRow(PlanOf(plan, PixelFormat::Rgb555, RowOrder::Reversed), p, mbIndex);
}

void ConvertRgb565Frame(const WalkPlan& plan) { WalkFrame(PlanOf(plan, PixelFormat::Rgb565, RowOrder::Forward)); }

void ConvertRgb565MbRow(const WalkPlan& plan, int32_t p, int32_t& mbIndex) {
    WalkMbRow(PlanOf(plan, PixelFormat::Rgb565, RowOrder::Forward), p, mbIndex);
}

void ConvertRgb24Frame(const WalkPlan& plan) { WalkFrame(PlanOf(plan, PixelFormat::Rgb24, RowOrder::Forward)); }

void ConvertRgb24MbRow(const WalkPlan& plan, int32_t p, int32_t& mbIndex) {
    WalkMbRow(PlanOf(plan, PixelFormat::Rgb24, RowOrder::Forward), p, mbIndex);
}

}  // namespace zoduva

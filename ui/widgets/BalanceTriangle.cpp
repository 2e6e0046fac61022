#include "ui/widgets/BalanceTriangle.h"

#include <algorithm>
#include <cmath>

namespace balancetriangle {
namespace {

using Point = juce::Point<float>;

float cross(Point a, Point b) {
    return a.x * b.y - a.y * b.x;
}

// Which side of the line from a to b the point lies on (the sign of the cross product).
float side(Point a, Point b, Point p) {
    return cross(b - a, p - a);
}

Point projectOntoLine(Point a, Point b, Point p) {
    const Point d = b - a;
    const float length2 = d.x * d.x + d.y * d.y;
    if (length2 <= 0.0f)
        return a;
    const float t = ((p - a).x * d.x + (p - a).y * d.y) / length2;
    return a + d * t;
}

float heldDisplayValue(float value) {
    if (std::isnan(value))
        return kMinDisplayValue;
    return std::clamp(std::fabs(value), kMinDisplayValue, kMaxDisplayValue);
}

} // namespace

Geometry Geometry::forSize(int width, int height, int margin) {
    const double side = width - 2.0 * margin;
    const double triangleHeight = std::sqrt(side * side - (side / 2.0) * (side / 2.0));
    const double top = std::trunc((height - triangleHeight) / 2.0);
    const double bottom = std::trunc((height - triangleHeight) / 2.0 + triangleHeight);
    Geometry g;
    g.margin = margin;
    g.apex = {static_cast<float>(std::trunc(side / 2.0 + margin)), static_cast<float>(top)};
    g.bottomRight = {static_cast<float>(std::trunc(side + margin)), static_cast<float>(bottom)};
    g.bottomLeft = {static_cast<float>(margin), static_cast<float>(bottom)};
    return g;
}

Point Geometry::corner(int track) const {
    return track == kVocals ? apex : track == kDrums ? bottomRight : bottomLeft;
}

Point Geometry::centroid() const {
    return (apex + bottomRight + bottomLeft) / 3.0f;
}

bool Geometry::isDegenerate() const {
    // A component narrower than its margins would turn the triangle over.
    return !(bottomRight.x > bottomLeft.x && std::fabs(side(bottomLeft, bottomRight, apex)) > 0.5f);
}

Point Geometry::pointFor(const Values& values) const {
    const float sum = values[0] + values[1] + values[2];
    if (!std::isfinite(sum) || sum <= 0.0f)
        return centroid();
    return (apex * values[kVocals] + bottomRight * values[kDrums] + bottomLeft * values[kMusic]) / sum;
}

Point Geometry::constrain(Point p) const {
    // The inside of each slanted side is the side the opposite corner lies on.
    const auto outside = [&p](Point a, Point b, Point opposite) { return side(a, b, p) * side(a, b, opposite) < 0.0f; };
    if (outside(bottomLeft, apex, bottomRight))
        p = projectOntoLine(bottomLeft, apex, p);
    else if (outside(apex, bottomRight, bottomLeft))
        p = projectOntoLine(apex, bottomRight, p);

    if (p.y > bottom())
        p = {std::clamp(p.x, bottomLeft.x, bottomRight.x), bottom()};
    else if (p.y < top())
        p = apex;
    return p;
}

std::optional<Values> Geometry::displayValuesAt(Point position) const {
    if (isDegenerate())
        return std::nullopt;
    const Point p = constrain(position);
    // Barycentric coordinates: each corner's share is the area of the triangle the point makes
    // with the other two corners.
    const float area = side(bottomLeft, bottomRight, apex);
    Values lambda;
    lambda[kVocals] = side(bottomLeft, bottomRight, p) / area;
    lambda[kDrums] = side(apex, bottomLeft, p) / area;
    lambda[kMusic] = side(bottomRight, apex, p) / area;

    // On the apex itself the divisor is 0: the vocals' value runs to the top of the range and the
    // others, 0 / 0, are no numbers and go to the bottom.
    const float divisor = p.x < apex.x ? lambda[kMusic] : lambda[kDrums];
    Values values;
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = heldDisplayValue(lambda[i] / divisor);
    return values;
}

Values weightsFor(const Values& displayValues) {
    Values weights;
    for (size_t i = 0; i < weights.size(); ++i) {
        const float v = std::isnan(displayValues[i]) ? kMinUserValue : displayValues[i];
        weights[i] = 1.0f / std::clamp(v, kMinUserValue, kMaxUserValue);
    }
    return weights;
}

float regionOpacity(float average, bool enabled) {
    if (!enabled || std::isnan(average))
        return 0.0f;
    return std::clamp(average, 0.0f, 1.0f);
}

} // namespace balancetriangle

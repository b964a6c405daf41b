#pragma once

// Easing curves: maps of progress t in [0, 1] to an eased value, for AnimationController.
//
//   AnimationController hover(std::make_unique<CurveReverse>(std::make_unique<CurveCubic>()), 300'000);
//   float shown = hover.value();   // 1 - (1 - t)^3
//
// A curve is immutable once made; a controller owns its curve.

#include <memory>
#include <string>

namespace kgui {

class Curve {
 public:
  virtual ~Curve() = default;
  virtual float ease(float t) const = 0;
  virtual std::string debug() const = 0;
};

// t^3.
class CurveCubic final : public Curve {
 public:
  float ease(float t) const override;
  std::string debug() const override { return "CurveCubic"; }
};

// 1 - inner(1 - t): the inner curve played backwards.
class CurveReverse final : public Curve {
 public:
  explicit CurveReverse(std::unique_ptr<Curve> curve) : curve(std::move(curve)) {}
  float ease(float t) const override;
  std::string debug() const override { return "CurveReverse { curve: " + curve->debug() + " }"; }

  std::unique_ptr<Curve> curve;
};

// An easing function of double precision with its name.
struct EasingFunc {
  const char* name;
  double (*f)(double t);
};

// 4t^3 below t = 0.5, (t - 1)(2t - 2)^2 + 1 from there.
extern const EasingFunc EaseInOutCubic;

class CurveOfEasingFunc final : public Curve {
 public:
  explicit CurveOfEasingFunc(EasingFunc func) : func(func) {}
  float ease(float t) const override { return static_cast<float>(func.f(t)); }
  std::string debug() const override { return std::string("CurveOfEasingFunc(") + func.name + ")"; }

  EasingFunc func;
};

}  // namespace kgui

#include "pasta/msm.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "common/parallel.hpp"
#include "pasta/glv.hpp"

namespace zuv::pasta {
namespace {

// Extended Jacobian coordinates: x = X/ZZ, y = Y/ZZZ with ZZ^3 = ZZZ^2; the
// identity has ZZ = 0. Adding an affine point costs 8M + 2S here, against
// 11M for the complete projective formulas, at the price of branches on
// equal and opposite points: fine for public data.
template <class F>
struct Xyzz {
  F X, Y, ZZ, ZZZ;

  bool is_identity() const { return ZZ.is_zero(); }

  void set_affine(const F& x, const F& y) {
    X = x;
    Y = y;
    ZZ = F::one();
    ZZZ = F::one();
  }

  // [2](x, y) for an affine point; y != 0 on a prime-order curve.
  void set_double_affine(const F& x, const F& y) {
    const F u = y.dbl();        // 2y
    const F v = u.square();     // 4y^2
    const F w = u * v;          // 8y^3
    const F s = x * v;          // 4xy^2
    const F xx = x.square();
    const F m = xx.dbl() + xx;  // 3x^2
    X = m.square() - s.dbl();
    Y = m * (s - X) - w * y;
    ZZ = v;
    ZZZ = w;
  }

  void dbl() {
    if (is_identity()) return;
    const F u = Y.dbl();
    const F v = u.square();
    const F w = u * v;
    const F s = X * v;
    const F xx = X.square();
    const F m = xx.dbl() + xx;
    X = m.square() - s.dbl();
    Y = m * (s - X) - w * Y;
    ZZ = ZZ * v;
    ZZZ = ZZZ * w;
  }

  // this += (x, y), an affine point that is not the identity.
  void add_affine(const F& x, const F& y) {
    if (is_identity()) {
      set_affine(x, y);
      return;
    }
    const F p = x * ZZ - X;    // U2 - X1
    const F r = y * ZZZ - Y;   // S2 - Y1
    if (p.is_zero()) {
      if (r.is_zero()) {
        set_double_affine(x, y);
      } else {
        *this = Xyzz();        // opposite points
      }
      return;
    }
    const F pp = p.square();
    const F ppp = p * pp;
    const F q = X * pp;
    X = r.square() - ppp - q.dbl();
    Y = r * (q - X) - Y * ppp;
    ZZ = ZZ * pp;
    ZZZ = ZZZ * ppp;
  }

  void add(const Xyzz& o) {
    if (o.is_identity()) return;
    if (is_identity()) {
      *this = o;
      return;
    }
    const F u1 = X * o.ZZ;
    const F s1 = Y * o.ZZZ;
    const F p = o.X * ZZ - u1;
    const F r = o.Y * ZZZ - s1;
    if (p.is_zero()) {
      if (r.is_zero()) {
        dbl();
      } else {
        *this = Xyzz();
      }
      return;
    }
    const F pp = p.square();
    const F ppp = p * pp;
    const F q = u1 * pp;
    X = r.square() - ppp - q.dbl();
    Y = r * (q - X) - s1 * ppp;
    ZZ = ZZ * o.ZZ * pp;
    ZZZ = ZZZ * o.ZZZ * ppp;
  }

  template <class Point>
  Point to_projective() const {
    if (is_identity()) return Point::identity();
    // (X/ZZ, Y/ZZZ) = (X ZZZ : Y ZZ : ZZ ZZZ)
    return Point::from_projective_unchecked(X * ZZZ, Y * ZZ, ZZ * ZZZ);
  }
};

// Digits of every scalar, window by window, in [-2^(c-1), 2^(c-1)]: a digit
// above half the window borrows from the next one. With ceil(256 / c)
// windows the top one never carries further, as scalars stay below 2^255.
void signed_digits(const Limbs& k, int c, int windows, std::int32_t* out, std::size_t stride) {
  const std::int32_t half = std::int32_t{1} << (c - 1);
  const std::uint64_t mask = (std::uint64_t{1} << c) - 1;
  std::int32_t carry = 0;
  for (int w = 0; w < windows; ++w) {
    const int bit = w * c;
    std::uint64_t v = 0;
    if (bit < 256) {
      v = k[bit / 64] >> (bit % 64);
      if (bit % 64 + c > 64 && bit / 64 + 1 < 4) v |= k[bit / 64 + 1] << (64 - bit % 64);
    }
    std::int32_t d = static_cast<std::int32_t>(v & mask) + carry;
    carry = d > half ? 1 : 0;
    d -= carry << c;
    out[static_cast<std::size_t>(w) * stride] = d;
  }
}

// Buckets kept in affine form. Additions into them are gathered into a batch
// that shares one inversion (Montgomery's trick), so an affine sum costs five
// multiplications and a square plus a share of the inversion, against
// 8M + 2S for a mixed sum into extended Jacobian buckets. A bucket may take
// only one point per batch; a second point for it waits for the next batch,
// and if its bucket is busy again then, it goes into the bucket's extended
// Jacobian overflow instead, so a bucket many points share (the top window
// has only a few) never holds the batches back.
template <class F, class Affine>
class AffineBuckets {
 public:
  AffineBuckets(std::size_t count, std::size_t batch_cap, std::span<const Affine> points)
      : x_(count), y_(count), full_(count, 0), stamp_(count, 0), overflow_(count), cap_(batch_cap), points_(points) {
    batch_.reserve(count);
    denom_.reserve(count);
    prefix_.reserve(count);
  }

  // bucket += points[index], negated when `negate`.
  void add(std::uint32_t bucket, std::uint32_t index, bool negate) {
    place({bucket, index, negate}, true);
    while (batch_.size() >= cap_) {
      flush();
      requeue();
    }
  }

  // Completes every waiting addition.
  void finish() {
    while (!batch_.empty() || !waiting_.empty()) {
      flush();
      requeue();
    }
  }

  // acc += bucket b.
  void add_bucket_to(Xyzz<F>& acc, std::size_t b) const {
    if (full_[b]) acc.add_affine(x_[b], y_[b]);
    acc.add(overflow_[b]);
  }

 private:
  struct Pending {
    std::uint32_t bucket;
    std::uint32_t index;
    bool negate;
  };

  F point_y(const Pending& p) const { return p.negate ? -points_[p.index].y : points_[p.index].y; }

  void place(const Pending& p, bool first_try) {
    if (stamp_[p.bucket] == round_) {
      if (first_try) {
        waiting_.push_back(p);
      } else {
        overflow_[p.bucket].add_affine(points_[p.index].x, point_y(p));
      }
    } else if (!full_[p.bucket]) {
      x_[p.bucket] = points_[p.index].x;
      y_[p.bucket] = point_y(p);
      full_[p.bucket] = 1;
    } else {
      stamp_[p.bucket] = round_;
      batch_.push_back(p);
    }
  }

  void requeue() {
    std::vector<Pending> again;
    again.swap(waiting_);
    for (const auto& p : again) place(p, false);
  }

  void flush() {
    ++round_;
    const std::size_t m = batch_.size();
    if (m == 0) return;
    // Denominators: x2 - x1 for a sum, 2y for a doubling, 1 for a point
    // meeting its negation (the bucket empties).
    denom_.resize(m);
    for (std::size_t j = 0; j < m; ++j) {
      const Pending& p = batch_[j];
      const F dx = points_[p.index].x - x_[p.bucket];
      if (!dx.is_zero()) {
        denom_[j] = dx;
      } else if (point_y(p) == y_[p.bucket]) {
        denom_[j] = y_[p.bucket].dbl();  // y != 0 on a curve of prime order
      } else {
        denom_[j] = F::one();
      }
    }
    prefix_.resize(m);
    F acc = F::one();
    for (std::size_t j = 0; j < m; ++j) {
      prefix_[j] = acc;
      acc *= denom_[j];
    }
    F inv = acc.inverse_vartime();
    for (std::size_t j = m; j-- > 0;) {
      const Pending& p = batch_[j];
      const F d_inv = inv * prefix_[j];
      inv *= denom_[j];
      const F& x1 = x_[p.bucket];
      const F& y1 = y_[p.bucket];
      const F& x2 = points_[p.index].x;
      const F y2 = point_y(p);
      F lambda;
      if (!(x2 == x1)) {
        lambda = (y2 - y1) * d_inv;
      } else if (y2 == y1) {
        const F xx = x1.square();
        lambda = (xx.dbl() + xx) * d_inv;
      } else {
        full_[p.bucket] = 0;
        continue;
      }
      const F x3 = lambda.square() - x1 - x2;
      y_[p.bucket] = lambda * (x1 - x3) - y1;
      x_[p.bucket] = x3;
    }
    batch_.clear();
  }

  std::vector<F> x_, y_;
  std::vector<std::uint8_t> full_;
  std::vector<std::uint32_t> stamp_;  // the batch round a bucket is busy in
  std::vector<Xyzz<F>> overflow_;
  std::uint32_t round_ = 1;
  std::size_t cap_;
  std::span<const Affine> points_;
  std::vector<Pending> batch_, waiting_;
  std::vector<F> denom_, prefix_;
};

// Below this size the batches would be too small to pay for their
// inversions; buckets are then extended Jacobian points.
constexpr std::size_t kBatchAffineFrom = 128;
// Buckets per task when batching: enough for batches of 256 that seldom
// collide, so the inversion costs less than a multiplication per addition.
constexpr std::size_t kBucketsPerTask = 512;
constexpr std::size_t kBatch = 256;
// Tasks wanted for the pool, and the fewest points a task may take: each
// extra run of points costs one more addition per bucket when summing.
constexpr std::size_t kMinTasks = 12;
constexpr std::size_t kMinChunkPoints = 512;

// sum_j j * bucket_j, the running sum from the top bucket down.
template <class F, class BucketAt>
Xyzz<F> sum_buckets(std::size_t buckets, BucketAt&& add_bucket) {
  Xyzz<F> running, total;
  for (std::size_t j = buckets; j-- > 0;) {
    add_bucket(running, j);
    total.add(running);
  }
  return total;
}

template <class Point, class Scalar>
Point msm_impl(std::span<const Scalar> scalars, std::span<const typename Point::Affine> points) {
  using F = typename Point::BaseField;
  using Affine = typename Point::Affine;
  if (scalars.size() != points.size()) std::abort();  // a caller's bug, never input
  const std::size_t n = scalars.size();
  if (n == 0) return Point::identity();

  const int c = msm_window_bits(n);
  const std::size_t windows = static_cast<std::size_t>((256 + c - 1) / c);
  const std::size_t buckets = std::size_t{1} << (c - 1);

  // digits[w * n + i]: window w of scalar i.
  std::vector<std::int32_t> digits(windows * n);
  parallel_for(
      n,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          signed_digits(scalars[i].to_limbs(), c, static_cast<int>(windows), &digits[i], n);
        }
      },
      256);

  // The split into tasks depends only on n, never on the thread count, and
  // so does every intermediate value.
  std::vector<Xyzz<F>> window_sums(windows);
  auto for_each_task = [&](std::size_t count, auto&& task) {
    // Small sums are not worth waking the pool; the result is the same.
    if (n < 32) {
      for (std::size_t t = 0; t < count; ++t) task(t);
      return;
    }
    parallel_for(
        count,
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t t = begin; t < end; ++t) task(t);
        },
        1);
  };

  if (n < kBatchAffineFrom) {
    for_each_task(windows, [&](std::size_t w) {
      std::vector<Xyzz<F>> bucket(buckets);
      const std::int32_t* d = &digits[w * n];
      for (std::size_t i = 0; i < n; ++i) {
        if (d[i] == 0 || points[i].infinity) continue;
        if (d[i] > 0) {
          bucket[static_cast<std::size_t>(d[i] - 1)].add_affine(points[i].x, points[i].y);
        } else {
          bucket[static_cast<std::size_t>(-d[i] - 1)].add_affine(points[i].x, -points[i].y);
        }
      }
      window_sums[w] = sum_buckets<F>(buckets, [&](Xyzz<F>& running, std::size_t j) { running.add(bucket[j]); });
    });
  } else {
    // First the buckets: tasks of `group` consecutive windows (enough
    // buckets for full batches) over one of `chunks` runs of the points
    // (enough tasks to keep every thread busy).
    const std::size_t group = std::max<std::size_t>(1, kBucketsPerTask / buckets);
    const std::size_t groups = (windows + group - 1) / group;
    const std::size_t chunks =
        std::clamp<std::size_t>((kMinTasks + groups - 1) / groups, 1, std::max<std::size_t>(1, n / kMinChunkPoints));
    std::vector<std::optional<AffineBuckets<F, Affine>>> sets(groups * chunks);
    for_each_task(groups * chunks, [&](std::size_t t) {
      const std::size_t g = t / chunks, h = t % chunks;
      const std::size_t w0 = g * group, w1 = std::min(windows, w0 + group);
      const std::size_t i0 = n * h / chunks, i1 = n * (h + 1) / chunks;
      auto& set = sets[t].emplace((w1 - w0) * buckets, std::min<std::size_t>(kBatch, (w1 - w0) * buckets / 2), points);
      for (std::size_t i = i0; i < i1; ++i) {
        if (points[i].infinity) continue;
        for (std::size_t w = w0; w < w1; ++w) {
          const std::int32_t d = digits[w * n + i];
          if (d == 0) continue;
          const std::size_t b = (w - w0) * buckets + static_cast<std::size_t>(d > 0 ? d - 1 : -d - 1);
          set.add(static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(i), d < 0);
        }
      }
      set.finish();
    });
    // Then each window's sum over its buckets in every chunk.
    for_each_task(windows, [&](std::size_t w) {
      const std::size_t g = w / group, base = (w - g * group) * buckets;
      window_sums[w] = sum_buckets<F>(buckets, [&](Xyzz<F>& running, std::size_t j) {
        for (std::size_t h = 0; h < chunks; ++h) sets[g * chunks + h]->add_bucket_to(running, base + j);
      });
    });
  }

  Xyzz<F> acc = window_sums[windows - 1];
  for (std::size_t w = windows - 1; w-- > 0;) {
    for (int b = 0; b < c; ++b) acc.dbl();
    acc.add(window_sums[w]);
  }
  return acc.template to_projective<Point>();
}

// ---- one scalar, many points: GLV with Jacobian accumulators ----

// Jacobian coordinates for a = 0: x = X/Z^2, y = Y/Z^3. Doubling 2M + 5S,
// adding an affine point 7M + 4S, with branches for the special cases.
template <class F>
struct Jacobian {
  F X, Y, Z;
  bool infinity = true;

  void dbl() {
    if (infinity) return;
    const F a = X.square(), b = Y.square(), c = b.square();
    const F d = ((X + b).square() - a - c).dbl();
    const F e = a.dbl() + a;
    const F f = e.square();
    Z = (Y * Z).dbl();
    X = f - d.dbl();
    Y = e * (d - X) - c.dbl().dbl().dbl();
  }

  void add_affine(const F& x2, const F& y2) {
    if (infinity) {
      X = x2;
      Y = y2;
      Z = F::one();
      infinity = false;
      return;
    }
    const F z1z1 = Z.square();
    const F h = x2 * z1z1 - X;
    const F r = (y2 * Z * z1z1 - Y).dbl();
    if (h.is_zero()) {
      if (r.is_zero()) {
        dbl();  // the same point
      } else {
        infinity = true;
      }
      return;
    }
    const F hh = h.square();
    const F i = hh.dbl().dbl();
    const F j = h * i;
    const F v = X * i;
    const F x3 = r.square() - j - v.dbl();
    Y = r * (v - x3) - (Y * j).dbl();
    Z = (Z + h).square() - z1z1 - hh;
    X = x3;
  }

  template <class Point>
  Point to_projective() const {
    if (infinity) return Point::identity();
    // (X/Z^2, Y/Z^3) = (X Z : Y : Z^3)
    return Point::from_projective_unchecked(X * Z, Y, Z.square() * Z);
  }
};

// Width-5 signed digits (odd, in [-15, 15], or 0), least significant first.
std::vector<std::int8_t> wnaf5(Limbs k) {
  std::vector<std::int8_t> digits;
  auto is_zero = [&] { return (k[0] | k[1] | k[2] | k[3]) == 0; };
  while (!is_zero()) {
    std::int8_t d = 0;
    if (k[0] & 1) {
      int v = static_cast<int>(k[0] & 31);
      if (v > 16) v -= 32;
      d = static_cast<std::int8_t>(v);
      // k -= d, which clears the low five bits
      if (v > 0) {
        std::uint64_t borrow = static_cast<std::uint64_t>(v);
        for (int i = 0; i < 4 && borrow; ++i) {
          const std::uint64_t before = k[i];
          k[i] -= borrow;
          borrow = before < borrow ? 1 : 0;
        }
      } else {
        std::uint64_t carry = static_cast<std::uint64_t>(-v);
        for (int i = 0; i < 4 && carry; ++i) {
          k[i] += carry;
          carry = k[i] < carry ? 1 : 0;
        }
      }
    }
    digits.push_back(d);
    for (int i = 0; i < 3; ++i) k[i] = (k[i] >> 1) | (k[i + 1] << 63);
    k[3] >>= 1;
  }
  return digits;
}

template <class Point, class Scalar>
std::vector<Point> mul_each_impl(std::span<const typename Point::Affine> points, const Scalar& k) {
  using F = typename Point::BaseField;
  using Affine = typename Point::Affine;
  const auto [half1, half2] = detail::glv_split(k, Point::endomorphism_lambda());
  const bool neg1 = half1.negative, neg2 = half2.negative;
  const auto d1 = wnaf5(half1.magnitude), d2 = wnaf5(half2.magnitude);
  const F& zeta = Point::endomorphism_zeta();

  std::vector<Point> out(points.size());
  // Chunks each make their own tables affine; affine coordinates are unique,
  // so how the chunks fall changes nothing.
  parallel_for(
      points.size(),
      [&](std::size_t begin, std::size_t end) {
        const std::size_t m = end - begin;
        std::vector<Point> odd(8 * m);
        for (std::size_t i = 0; i < m; ++i) {
          const Point p(points[begin + i]);
          const Point p2 = p.dbl();
          odd[8 * i] = p;
          for (int j = 1; j < 8; ++j) odd[8 * i + j] = odd[8 * i + j - 1] + p2;
        }
        std::vector<Affine> table(8 * m);
        Point::batch_to_affine_vartime(odd, table);
        for (std::size_t i = 0; i < m; ++i) {
          if (points[begin + i].infinity) {
            out[begin + i] = Point::identity();
            continue;
          }
          const Affine* t = &table[8 * i];
          Jacobian<F> acc;
          for (std::size_t bit = std::max(d1.size(), d2.size()); bit-- > 0;) {
            acc.dbl();
            if (bit < d1.size() && d1[bit] != 0) {
              const Affine& e = t[std::abs(d1[bit]) / 2];
              acc.add_affine(e.x, ((d1[bit] < 0) != neg1) ? -e.y : e.y);
            }
            if (bit < d2.size() && d2[bit] != 0) {
              const Affine& e = t[std::abs(d2[bit]) / 2];
              acc.add_affine(e.x * zeta, ((d2[bit] < 0) != neg2) ? -e.y : e.y);
            }
          }
          out[begin + i] = acc.template to_projective<Point>();
        }
      },
      64);
  return out;
}

}  // namespace

std::vector<VestaPoint> mul_each_vartime(std::span<const VestaAffine> points, const Fp& k) {
  return mul_each_impl<VestaPoint, Fp>(points, k);
}

std::vector<PallasPoint> mul_each_vartime(std::span<const PallasAffine> points, const Fq& k) {
  return mul_each_impl<PallasPoint, Fq>(points, k);
}

int msm_window_bits(std::size_t n) {
  // Per window, in multiplications: each point's addition into its bucket
  // (about 7.5 batched, 10 otherwise) and, per bucket, the two additions of
  // the running sum (about 24).
  const double per_point = n >= kBatchAffineFrom ? 7.5 : 10.0;
  int best = 1;
  double best_cost = 0;
  for (int c = 1; c <= 16; ++c) {
    const double windows = (256 + c - 1) / c;
    const double cost = windows * (per_point * static_cast<double>(n) + 24.0 * static_cast<double>(std::size_t{1} << (c - 1)));
    if (c == 1 || cost < best_cost) {
      best = c;
      best_cost = cost;
    }
  }
  return best;
}

VestaPoint msm_vartime(std::span<const Fp> scalars, std::span<const VestaAffine> points) {
  return msm_impl<VestaPoint, Fp>(scalars, points);
}

PallasPoint msm_vartime(std::span<const Fq> scalars, std::span<const PallasAffine> points) {
  return msm_impl<PallasPoint, Fq>(scalars, points);
}

}  // namespace zuv::pasta

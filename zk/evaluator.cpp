#include "zk/evaluator.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <tuple>
#include <unordered_map>

#include "common/parallel.hpp"

namespace zuv::zk {

namespace {

constexpr std::size_t kChunk = 64;  // coset points per instruction sweep

}  // namespace

Evaluator::Evaluator(const ConstraintSystem& cs) {
  lookups_ = cs.lookups().size();
  // SSA values with structural sharing: identical (op, operands) are one value.
  std::vector<Value> values;
  std::map<std::tuple<std::uint8_t, std::uint32_t, std::uint32_t>, std::uint32_t> interned;
  std::unordered_map<const void*, std::uint32_t> by_node;
  std::map<std::array<std::uint64_t, 4>, std::uint32_t> constant_index;
  std::map<Query, std::uint32_t> query_index;
  std::vector<Step> steps;

  auto intern = [&](Op op, std::uint32_t a, std::uint32_t b) {
    const auto key = std::make_tuple(static_cast<std::uint8_t>(op), a, b);
    if (auto it = interned.find(key); it != interned.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(values.size());
    values.push_back(Value{op, a, b});
    interned.emplace(key, id);
    steps.push_back(Step{op, id});
    return id;
  };
  auto constant = [&](const Fp& c) {
    const auto key = c.mont();
    auto it = constant_index.find(key);
    if (it == constant_index.end()) {
      it = constant_index.emplace(key, static_cast<std::uint32_t>(constants_.size())).first;
      constants_.push_back(c);
    }
    return it->second;
  };

  std::function<std::uint32_t(const Expression&)> emit = [&](const Expression& e) -> std::uint32_t {
    if (auto it = by_node.find(e.node_id()); it != by_node.end()) return it->second;
    std::uint32_t id = 0;
    switch (e.kind()) {
      case Expression::Kind::constant:
        id = intern(Op::constant, 0, constant(e.value()));
        break;
      case Expression::Kind::selector:
        // Keygen combines every selector into fixed columns first.
        id = intern(Op::constant, 0, constant(Fp::zero()));
        break;
      case Expression::Kind::query: {
        const Query& q = e.query_value();
        auto it = query_index.find(q);
        if (it == query_index.end()) {
          it = query_index.emplace(q, static_cast<std::uint32_t>(queries_.size())).first;
          queries_.push_back(LoadedQuery{q.column.kind, q.column.index, q.rotation});
        }
        id = intern(Op::query, 0, it->second);
        break;
      }
      case Expression::Kind::negated:
        id = intern(Op::neg, emit(e.lhs()), 0);
        break;
      case Expression::Kind::scaled:
        id = intern(Op::scale, emit(e.lhs()), constant(e.value()));
        break;
      case Expression::Kind::sum:
        if (e.rhs().kind() == Expression::Kind::negated) {
          const auto a = emit(e.lhs());
          id = intern(Op::sub, a, emit(e.rhs().lhs()));
        } else {
          const auto a = emit(e.lhs());
          const auto b = emit(e.rhs());
          id = intern(Op::add, std::min(a, b), std::max(a, b));
        }
        break;
      case Expression::Kind::product: {
        const auto a = emit(e.lhs());
        const auto b = emit(e.rhs());
        id = intern(Op::mul, std::min(a, b), std::max(a, b));
        break;
      }
    }
    by_node.emplace(e.node_id(), id);
    return id;
  };

  for (const auto& g : cs.gates())
    for (const auto& c : g.constraints) steps.push_back(Step{Op::gate_acc, emit(c.poly)});
  for (std::size_t l = 0; l < cs.lookups().size(); ++l)
    for (const auto& in : cs.lookups()[l].inputs)
      steps.push_back(Step{Op::lookup_acc, emit(in), static_cast<std::uint32_t>(l)});

  assign_registers(values, steps);
}

void Evaluator::assign_registers(const std::vector<Value>& values, const std::vector<Step>& steps) {
  // Last step reading each value, then registers handed back after it.
  std::vector<std::size_t> last_use(values.size(), 0);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    if (s.op == Op::gate_acc || s.op == Op::lookup_acc) {
      last_use[s.value] = i;
      continue;
    }
    const Value& v = values[s.value];
    const Op op = v.op;
    if (op == Op::add || op == Op::sub || op == Op::mul) {
      last_use[v.a] = i;
      last_use[v.b] = i;
    } else if (op == Op::neg || op == Op::scale) {
      last_use[v.a] = i;
    }
  }
  std::vector<std::uint32_t> reg(values.size(), 0);
  std::vector<std::uint32_t> free_regs;
  auto release = [&](std::uint32_t value, std::size_t step) {
    if (last_use[value] == step) free_regs.push_back(reg[value]);
  };
  auto allocate = [&]() -> std::uint32_t {
    if (!free_regs.empty()) {
      const auto r = free_regs.back();
      free_regs.pop_back();
      return r;
    }
    return static_cast<std::uint32_t>(registers_++);
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    if (s.op == Op::gate_acc || s.op == Op::lookup_acc) {
      program_.push_back(Instr{s.op, 0, reg[s.value], s.lookup});
      release(s.value, i);
      continue;
    }
    const Value& v = values[s.value];
    const Op op = v.op;
    Instr in{op};
    in.b = v.b;
    if (op == Op::add || op == Op::sub || op == Op::mul) {
      in.a = reg[v.a];
      in.b = reg[v.b];
      release(v.a, i);
      if (v.b != v.a) release(v.b, i);
    } else if (op == Op::neg || op == Op::scale) {
      in.a = reg[v.a];
      release(v.a, i);
    }
    // A value nothing reads (cannot happen for emitted trees) still gets a register.
    reg[s.value] = allocate();
    in.dst = reg[s.value];
    if (last_use[s.value] < i) free_regs.push_back(in.dst);
    program_.push_back(in);
  }
}

void Evaluator::evaluate(const CosetColumns& cols, const Fp& y, const Fp& theta, std::span<Fp> gates,
                         std::vector<std::vector<Fp>>& lookup_inputs) const {
  const std::size_t e = cols.extended_n;  // a power of two
  const std::size_t mask = e - 1;
  lookup_inputs.resize(lookups_);
  for (auto& v : lookup_inputs) v.assign(e, Fp::zero());
  const std::size_t chunks = (e + kChunk - 1) / kChunk;
  parallel_for(chunks, [&](std::size_t first, std::size_t last) {
    std::vector<Fp> regs(std::max<std::size_t>(registers_, 1) * kChunk);
    for (std::size_t chunk = first; chunk < last; ++chunk) {
      const std::size_t base = chunk * kChunk;
      const std::size_t len = std::min(kChunk, e - base);
      for (const Instr& in : program_) {
        Fp* d = &regs[in.dst * kChunk];
        switch (in.op) {
          case Op::query: {
            const LoadedQuery& q = queries_[in.b];
            const auto& src = q.kind == ColumnKind::advice  ? cols.advice[q.column]
                              : q.kind == ColumnKind::fixed ? cols.fixed[q.column]
                                                            : cols.instance[q.column];
            const auto ee = static_cast<std::int64_t>(e);
            const auto step = static_cast<std::int64_t>(cols.rotation_step);
            const auto shift = static_cast<std::size_t>((q.rotation * step) % ee + ee);
            for (std::size_t r = 0; r < len; ++r) d[r] = src[(base + r + shift) & mask];
            break;
          }
          case Op::constant:
            for (std::size_t r = 0; r < len; ++r) d[r] = constants_[in.b];
            break;
          case Op::add: {
            const Fp* a = &regs[in.a * kChunk];
            const Fp* b = &regs[in.b * kChunk];
            for (std::size_t r = 0; r < len; ++r) d[r] = a[r] + b[r];
            break;
          }
          case Op::sub: {
            const Fp* a = &regs[in.a * kChunk];
            const Fp* b = &regs[in.b * kChunk];
            for (std::size_t r = 0; r < len; ++r) d[r] = a[r] - b[r];
            break;
          }
          case Op::mul: {
            const Fp* a = &regs[in.a * kChunk];
            const Fp* b = &regs[in.b * kChunk];
            for (std::size_t r = 0; r < len; ++r) d[r] = a[r] * b[r];
            break;
          }
          case Op::neg: {
            const Fp* a = &regs[in.a * kChunk];
            for (std::size_t r = 0; r < len; ++r) d[r] = -a[r];
            break;
          }
          case Op::scale: {
            const Fp* a = &regs[in.a * kChunk];
            const Fp& c = constants_[in.b];
            for (std::size_t r = 0; r < len; ++r) d[r] = a[r] * c;
            break;
          }
          case Op::gate_acc: {
            const Fp* a = &regs[in.a * kChunk];
            for (std::size_t r = 0; r < len; ++r) gates[base + r] = gates[base + r] * y + a[r];
            break;
          }
          case Op::lookup_acc: {
            const Fp* a = &regs[in.a * kChunk];
            auto& out = lookup_inputs[in.b];
            for (std::size_t r = 0; r < len; ++r) out[base + r] = out[base + r] * theta + a[r];
            break;
          }
        }
      }
    }
  });
}

std::vector<Query> Evaluator::queries() const {
  std::vector<Query> out;
  out.reserve(queries_.size());
  for (const auto& q : queries_) out.push_back(Query{Column{q.kind, q.column}, q.rotation});
  return out;
}

Fp Evaluator::evaluate_point(std::span<const Fp> query_values, const Fp& y, const Fp& theta,
                             std::span<Fp> lookup_inputs) const {
  std::vector<Fp> regs(std::max<std::size_t>(registers_, 1));
  Fp gates = Fp::zero();
  for (auto& v : lookup_inputs) v = Fp::zero();
  for (const Instr& in : program_) {
    Fp& d = regs[in.dst];
    switch (in.op) {
      case Op::query:
        d = query_values[in.b];
        break;
      case Op::constant:
        d = constants_[in.b];
        break;
      case Op::add:
        d = regs[in.a] + regs[in.b];
        break;
      case Op::sub:
        d = regs[in.a] - regs[in.b];
        break;
      case Op::mul:
        d = regs[in.a] * regs[in.b];
        break;
      case Op::neg:
        d = -regs[in.a];
        break;
      case Op::scale:
        d = regs[in.a] * constants_[in.b];
        break;
      case Op::gate_acc:
        gates = gates * y + regs[in.a];
        break;
      case Op::lookup_acc:
        lookup_inputs[in.b] = lookup_inputs[in.b] * theta + regs[in.a];
        break;
    }
  }
  return gates;
}

}  // namespace zuv::zk

/*
 * Turns command-line arguments into values stored in variables that the caller owns. Defining a
 * flag records its listing data together with a storage object holding a pointer to the variable;
 * parsing then takes arguments off the front of one shared list, looks up each name and hands the
 * text to that object. The storage objects rely on the integer, boolean and duration parsers,
 * which report failures as error values that are worded for the user once the flag's name is
 * known. Flags must be defined before parsing, and whatever parsing does not consume stays in the
 * list for the caller.
 */
#include "internal/base/flags.h"

#include <fmt/format.h>

#include <limits>
#include <stdexcept>
#include <utility>

#include "internal/base/number_form.h"
#include "internal/base/quote.h"

namespace base {

const Error ErrHelp = newError("flag: help requested");
const Error ErrIntSyntax = newError("parse error");
const Error ErrIntRange = newError("value out of range");

namespace {

// The cause named in "invalid value ... : parse error" for booleans and
// durations; integers name ErrIntSyntax or ErrIntRange.
const Error errParse = newError("parse error");

// Setting bit 0x20 folds ASCII capitals and leaves digits as they are. Other characters may
// change, but only a letter can land in 'a' to 'z', so the range tests on the result hold.
char lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// Whether the underscores in s (sign already removed) stand only between
// digits, or between a base prefix and a digit.
bool underscoreOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  std::size_t i = 0;
  bool hex = false;
  // The prefix counts as a digit, so "0x_1" passes while "_1" does not.
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (('0' <= c && c <= '9') || (hex && 'a' <= lower(c) && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      // An underscore needs a digit or the prefix right before it, which refuses "1__2".
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  // A trailing underscore, as in "1_", has no digit after it.
  return saw != '_';
}

// The unsigned magnitude, base from the prefix.
Result<std::uint64_t> parseUint64(std::string_view s) {
  // A sign with nothing after it also ends up here, since the caller has already removed the sign.
  if (s.empty()) return std::unexpected(ErrIntSyntax);
  const std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    // A prefix counts only with something after it. A bare "0x" falls to the octal case, where 'x'
    // is refused as a digit; "0" alone leaves no digits to read and yields 0.
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  constexpr std::uint64_t maxVal = std::numeric_limits<std::uint64_t>::max();
  // For base 10 this is 1844674407370955162: times 10 it passes 18446744073709551615, while one
  // less still fits.
  const std::uint64_t cutoff = maxVal / base + 1;  // smallest n with n*base overflowing
  bool underscores = false;
  std::uint64_t n = 0;
  for (char c : s) {
    unsigned d = 0;
    // Placement is judged after the loop on the whole text, because the base prefix has been cut
    // from s by now.
    if (c == '_') {
      underscores = true;
      continue;
    } else if ('0' <= c && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if ('a' <= lower(c) && lower(c) <= 'z') {
      d = static_cast<unsigned>(lower(c) - 'a') + 10;
    } else {
      return std::unexpected(ErrIntSyntax);
    }
    // Errors surface in reading order: a number that overflows before a bad character is reached
    // is a range error, not a syntax error.
    if (d >= base) return std::unexpected(ErrIntSyntax);
    if (n >= cutoff) return std::unexpected(ErrIntRange);
    n *= base;
    // The product fits, but adding the digit can still wrap: 1844674407370955161 times 10 leaves
    // room for a last digit of at most 5. A wrapped sum is smaller than n.
    std::uint64_t n1 = n + d;
    if (n1 < n) return std::unexpected(ErrIntRange);
    n = n1;
  }
  if (underscores && !underscoreOK(whole)) return std::unexpected(ErrIntSyntax);
  return n;
}

}  // namespace

Result<std::int64_t> parseInt64(std::string_view text) {
  if (text.empty()) return std::unexpected(ErrIntSyntax);
  bool neg = false;
  if (text[0] == '+') {
    text.remove_prefix(1);
  } else if (text[0] == '-') {
    neg = true;
    text.remove_prefix(1);
  }
  // Only one sign has been removed, so in "--5" the second one is refused as a digit.
  Result<std::uint64_t> u = parseUint64(text);
  if (!u) return std::unexpected(u.error());
  constexpr std::uint64_t cutoff = std::uint64_t{1} << 63;
  // The negative side reaches one further: 2^63 itself is accepted only with a minus.
  if (!neg && *u >= cutoff) return std::unexpected(ErrIntRange);
  if (neg && *u > cutoff) return std::unexpected(ErrIntRange);
  // Negating while unsigned avoids signed overflow for 2^63, which converts to the smallest 64-bit
  // integer.
  if (neg) return static_cast<std::int64_t>(0 - *u);
  return static_cast<std::int64_t>(*u);
}

Result<bool> parseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "true" || text == "TRUE" || text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "false" || text == "FALSE" || text == "False") {
    return false;
  }
  return std::unexpected(errParse);
}

// A flag's storage: set parses the text into the bound variable and returns
// the cause of a failure ("parse error", "value out of range").
class FlagSet::Value {
 public:
  // Entries delete their storage through this base type, so the destructor has to be virtual.
  virtual ~Value() = default;
  virtual Error set(std::string_view text) = 0;
  virtual bool isBool() const { return false; }
  // Whether a failure of set is reported with its own cause as the reason
  // ("invalid value ... for flag -x: CAUSE") whatever the flag's kind.
  virtual bool ownsCause() const { return false; }
};

namespace {

class StringValue final : public FlagSet::Value {
 public:
  explicit StringValue(std::string* p) : p_(p) {}
  Error set(std::string_view text) override {
    *p_ = std::string(text);
    return Error();
  }

 private:
  std::string* p_;
};

class BoolValue final : public FlagSet::Value {
 public:
  explicit BoolValue(bool* p) : p_(p) {}
  Error set(std::string_view text) override {
    // A failed parse still writes false to the variable, replacing any default or earlier value.
    Result<bool> v = parseBool(text);
    *p_ = v.value_or(false);
    return v ? Error() : v.error();
  }
  bool isBool() const override { return true; }

 private:
  bool* p_;
};

// What an integer flag holds after text failed to parse, as with the agent's
// parser: the nearest 64-bit limit when out of range, otherwise 0.
std::int64_t failedValue(std::string_view text, const Error& err) {
  // "9223372036854775808" gives the largest value, "-9223372036854775809" the smallest and "abc"
  // 0.
  if (!errorIs(err, ErrIntRange)) return 0;
  return text.starts_with('-') ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

class Int64Value final : public FlagSet::Value {
 public:
  explicit Int64Value(std::int64_t* p) : p_(p) {}
  Error set(std::string_view text) override {
    Result<std::int64_t> v = parseInt64(text);
    *p_ = v ? *v : failedValue(text, v.error());
    return v ? Error() : v.error();
  }

 private:
  std::int64_t* p_;
};

class DurationValue final : public FlagSet::Value {
 public:
  explicit DurationValue(Duration* p) : p_(p) {}
  Error set(std::string_view text) override {
    // The parser's detailed message is replaced by the short cause, since the caller's message
    // already quotes the text.
    Result<Duration> v = parseDuration(text);
    *p_ = v.value_or(Duration::zero());
    return v ? Error() : errParse;
  }

 private:
  Duration* p_;
};

class FuncValue final : public FlagSet::Value {
 public:
  FuncValue(std::function<Error(std::string_view)> set, bool isBool) : set_(std::move(set)), isBool_(isBool) {}
  Error set(std::string_view text) override { return set_(text); }
  bool isBool() const override { return isBool_; }
  bool ownsCause() const override { return true; }

 private:
  std::function<Error(std::string_view)> set_;
  bool isBool_;
};

Flag typedFlag(std::string name, std::string usage, std::string valueName, std::string defaultText) {
  // Braced initialisers run left to right, so valueName is tested for emptiness before it is moved
  // from.
  return Flag{std::move(name), std::move(usage), valueName.empty(), std::move(valueName), std::move(defaultText)};
}

}  // namespace

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

// Defined here because destroying the entries needs the complete Value type, which the header only
// declares.
FlagSet::~FlagSet() = default;

void FlagSet::define(Flag flag, std::unique_ptr<Value> value) {
  const std::string& name = flag.name;
  if (name.empty() || name.front() == '-' || name.find('=') != std::string::npos) {
    throw std::logic_error(fmt::format("{}: bad flag name {}", name_, quote(name)));
  }
  // Both checks come before any change, so a refused definition leaves the map and the order list
  // in step.
  if (formal_.contains(name)) {
    throw std::logic_error(fmt::format("{} flag redefined: {}", name_, name));
  }
  order_.push_back(name);
  // The key is a copy because name refers into flag, which is moved from in the next statement.
  std::string key = name;
  formal_.emplace(std::move(key), Entry{std::move(flag), std::move(value)});
}

// The variable must get its default first: the overload called next reads the default text from
// it.
void FlagSet::stringVar(std::string* p, std::string name, std::string value, std::string usage) {
  *p = std::move(value);
  stringVar(p, std::move(name), std::move(usage));
}

void FlagSet::boolVar(bool* p, std::string name, bool value, std::string usage) {
  *p = value;
  boolVar(p, std::move(name), std::move(usage));
}

void FlagSet::int64Var(std::int64_t* p, std::string name, std::int64_t value, std::string usage) {
  *p = value;
  int64Var(p, std::move(name), std::move(usage));
}

void FlagSet::durationVar(Duration* p, std::string name, Duration value, std::string usage) {
  *p = value;
  durationVar(p, std::move(name), std::move(usage));
}

void FlagSet::stringVar(std::string* p, std::string name, std::string usage) {
  define(typedFlag(std::move(name), std::move(usage), "string", p->empty() ? "" : quote(*p)),
         std::make_unique<StringValue>(p));
}

void FlagSet::boolVar(bool* p, std::string name, std::string usage) {
  define(typedFlag(std::move(name), std::move(usage), "", *p ? "true" : ""), std::make_unique<BoolValue>(p));
}

void FlagSet::int64Var(std::int64_t* p, std::string name, std::string usage) {
  define(typedFlag(std::move(name), std::move(usage), "int", *p == 0 ? "" : std::to_string(*p)),
         std::make_unique<Int64Value>(p));
}

void FlagSet::durationVar(Duration* p, std::string name, std::string usage) {
  define(typedFlag(std::move(name), std::move(usage), "duration", *p == Duration::zero() ? "" : formatDuration(*p)),
         std::make_unique<DurationValue>(p));
}

void FlagSet::func(std::string name, std::string usage, FuncFlag shown,
                   std::function<Error(std::string_view)> set) {
  // Kept in a local because the value name is moved away below and the storage object needs the
  // answer too.
  const bool isBool = shown.valueName.empty();
  define(Flag{std::move(name), std::move(usage), isBool, std::move(shown.valueName), std::move(shown.defaultText)},
         std::make_unique<FuncValue>(std::move(set), isBool));
}

std::string FlagSet::listing() const {
  std::string out;
  // The map is sorted by name, so the separate list supplies the order of definition; define puts
  // each name in both.
  for (const std::string& name : order_) {
    const Flag& f = formal_.find(name)->second.flag;
    out += fmt::format("  -{}{}\n    \t{}", f.name, f.valueName.empty() ? "" : " " + f.valueName, f.usage);
    if (!f.defaultText.empty()) out += fmt::format(" (default {})", f.defaultText);
    out += '\n';
  }
  return out;
}

const Flag* FlagSet::lookup(std::string_view name) const {
  // The map's transparent comparison finds a string_view without building a string. The returned
  // pointer stays good as more flags are defined, because map nodes do not move.
  auto it = formal_.find(name);
  return it == formal_.end() ? nullptr : &it->second.flag;
}

Error FlagSet::parse(const std::vector<std::string>& arguments) {
  // Each call starts from a fresh copy of the arguments, but bound variables keep what an earlier
  // parse stored.
  args_ = arguments;
  Error err;
  while (parseOne(err)) {
  }
  return err;
}

bool FlagSet::parseOne(Error& err) {
  if (args_.empty()) return false;
  const std::string s = args_.front();
  // An empty argument, a lone "-" or plain text ends the flags and stays in the list.
  if (s.size() < 2 || s[0] != '-') return false;
  std::size_t minuses = 1;
  if (s[1] == '-') {
    minuses = 2;
    if (s.size() == 2) {  // "--" ends the flags and is consumed
      args_.erase(args_.begin());
      return false;
    }
  }
  std::string name = s.substr(minuses);
  // Refuses "---x" and "-=x". Such an argument stays in the list, whereas an undefined flag has
  // been removed by the time it is reported.
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    err = newError(fmt::format("bad flag syntax: {}", s));
    return false;
  }
  // The flag must go before its value is set, so that a separate value is then at the front.
  args_.erase(args_.begin());

  bool hasValue = false;
  std::string value;
  // Only the first "=" splits: "-a=b=c" gives a the value "b=c", and "-a=" gives it an explicit
  // empty value.
  if (std::size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    hasValue = true;
    name.resize(eq);
  }

  auto it = formal_.find(name);
  if (it == formal_.end()) {
    // Reached only when the set has no flag of that name, so a tool can define its own -h or
    // -help.
    if (name == "help" || name == "h") {
      err = ErrHelp;
    } else {
      err = newError(fmt::format("flag provided but not defined: -{}", name));
    }
    return false;
  }
  err = setValue(it->second, name, hasValue, std::move(value));
  return !err;
}

Error FlagSet::setValue(const Entry& entry, std::string_view name, bool hasValue, std::string value) {
  if (entry.value->isBool()) {
    // The next argument is not consulted: "-v false" sets v to true, and "false" then ends the
    // flags.
    if (!hasValue) value = "true";
    if (Error cause = entry.value->set(value)) {
      if (entry.value->ownsCause()) {
        return newError(fmt::format("invalid value {} for flag -{}: {}", quote(value), name, cause.text()));
      }
      return newError(fmt::format("invalid boolean value {} for -{}: {}", quote(value), name, cause.text()));
    }
    return Error();
  }
  // The next argument is taken whatever it looks like, so "-n -5" works, and "--" here would be a
  // value rather than the end of the flags.
  if (!hasValue && !args_.empty()) {  // the value is the next argument
    hasValue = true;
    value = args_.front();
    args_.erase(args_.begin());
  }
  if (!hasValue) return newError(fmt::format("flag needs an argument: -{}", name));
  if (Error cause = entry.value->set(value)) {
    return newError(fmt::format("invalid value {} for flag -{}: {}", quote(value), name, cause.text()));
  }
  return Error();
}

Error FlagSet::parseFlagsAlone(const std::vector<std::string>& arguments) {
  // A parse error wins over leftover arguments, which are expected when parsing stops early.
  if (Error err = parse(arguments)) return err;
  return unexpectedArguments(args_);
}

Error unexpectedArguments(std::span<const std::string> arguments) {
  if (arguments.empty()) return Error();
  return newError(fmt::format("unexpected arguments: {}", listForm(arguments)));
}

}  // namespace base

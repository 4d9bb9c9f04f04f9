// json — the one JSON value type and reader of the launcher.
//
// Holds any document the launcher reads: builder event lines, the builder's
// state and disk-space files, the mods listing, the release list. There is no
// writer. Access is forgiving: a failed lookup yields the shared null value
// NONE, so callers chain lookups and give a default at the end:
//
//     Json ev;
//     if (json_parse(line, ev)) need = ev["args"]["gb"].num(0);
//
// A value is 40 bytes: kind, boolean and number inline, and the text, the
// elements and the member names each behind one owning pointer that stays
// null while empty. So a number or a literal costs no allocation, and a large
// array of numbers costs 40 bytes an element. The three handles read like the
// std::string and std::vector they hold (`j.text == "x"`, `j.text.c_str()`,
// `for (const Json& e : j.items)`, `j.keys[i]`, `push_back`), and convert to
// `const std::string&` and `const std::vector<...>&` where a caller needs the
// real type.
//
// Depends on: SDL (SDL_strtod, SDL_atof) only. Used by every other area.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------
// [SECTION] JsonText: a string behind one pointer, null while empty
// ---------------------------------------------------------------------------

class JsonText {
public:
    using const_iterator = std::string::const_iterator;

    JsonText() = default;
    JsonText(const JsonText& o) : s_(o.s_ && !o.s_->empty() ? new std::string(*o.s_) : nullptr) {}
    JsonText(JsonText&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
    JsonText& operator=(const JsonText& o) {
        if (this != &o) assign(o.data(), o.size());
        return *this;
    }
    JsonText& operator=(JsonText&& o) noexcept {
        std::string* old = s_;
        s_ = o.s_;
        o.s_ = nullptr;
        if (old != s_) delete old;
        return *this;
    }
    JsonText& operator=(const std::string& v) { return assign(v.data(), v.size()); }
    JsonText& operator=(std::string&& v);
    JsonText& operator=(const char* v);
    ~JsonText() { delete s_; }

    // The string itself; a shared empty one while nothing is held.
    const std::string& get() const { return s_ ? *s_ : empty_string(); }
    operator const std::string&() const { return get(); }
    // The string for changing it in place (created when missing).
    std::string& edit() {
        if (!s_) s_ = new std::string;
        return *s_;
    }

    bool empty() const { return !s_ || s_->empty(); }
    size_t size() const { return s_ ? s_->size() : 0; }
    size_t length() const { return size(); }
    const char* c_str() const { return get().c_str(); }
    const char* data() const { return get().data(); }
    char operator[](size_t i) const { return get()[i]; }
    char front() const { return get().front(); }
    char back() const { return get().back(); }
    const_iterator begin() const { return get().begin(); }
    const_iterator end() const { return get().end(); }
    template <class... A> size_t find(A&&... a) const { return get().find(std::forward<A>(a)...); }
    template <class... A> size_t rfind(A&&... a) const { return get().rfind(std::forward<A>(a)...); }
    template <class... A> int compare(A&&... a) const { return get().compare(std::forward<A>(a)...); }
    std::string substr(size_t pos = 0, size_t n = std::string::npos) const { return get().substr(pos, n); }

    // Keeps the storage: a value parsed again reuses it.
    void clear() {
        if (s_) s_->clear();
    }
    JsonText& assign(const char* p, size_t n);
    JsonText& append(const char* p, size_t n) {
        edit().append(p, n);
        return *this;
    }
    JsonText& operator+=(const std::string& v) {
        edit() += v;
        return *this;
    }
    JsonText& operator+=(const char* v) {
        edit() += v;
        return *this;
    }
    JsonText& operator+=(char c) {
        edit() += c;
        return *this;
    }
    void push_back(char c) { edit().push_back(c); }

private:
    static const std::string& empty_string();
    std::string* s_ = nullptr;
};

// Comparisons and concatenation as for std::string (whose own operators are
// templates, which an implicit conversion cannot reach).
inline bool operator==(const JsonText& a, const JsonText& b) { return a.get() == b.get(); }
inline bool operator==(const JsonText& a, const std::string& b) { return a.get() == b; }
inline bool operator==(const std::string& a, const JsonText& b) { return a == b.get(); }
inline bool operator==(const JsonText& a, const char* b) { return a.get() == b; }
inline bool operator==(const char* a, const JsonText& b) { return a == b.get(); }
inline bool operator!=(const JsonText& a, const JsonText& b) { return !(a == b); }
inline bool operator!=(const JsonText& a, const std::string& b) { return !(a == b); }
inline bool operator!=(const std::string& a, const JsonText& b) { return !(a == b); }
inline bool operator!=(const JsonText& a, const char* b) { return !(a == b); }
inline bool operator!=(const char* a, const JsonText& b) { return !(a == b); }
inline bool operator<(const JsonText& a, const JsonText& b) { return a.get() < b.get(); }
inline bool operator<(const JsonText& a, const std::string& b) { return a.get() < b; }
inline bool operator<(const std::string& a, const JsonText& b) { return a < b.get(); }
inline std::string operator+(const JsonText& a, const std::string& b) { return a.get() + b; }
inline std::string operator+(const std::string& a, const JsonText& b) { return a + b.get(); }
inline std::string operator+(const JsonText& a, const char* b) { return a.get() + b; }
inline std::string operator+(const char* a, const JsonText& b) { return a + b.get(); }
inline std::string operator+(const JsonText& a, char b) { return a.get() + b; }
inline std::string operator+(char a, const JsonText& b) { return a + b.get(); }
std::ostream& operator<<(std::ostream& os, const JsonText& t);

// ---------------------------------------------------------------------------
// [SECTION] JsonList: a std::vector behind one pointer, null while empty
// ---------------------------------------------------------------------------

template <class T>
class JsonList {
public:
    using value_type = T;
    using size_type = size_t;
    using iterator = T*;
    using const_iterator = const T*;
    using reference = T&;
    using const_reference = const T&;

    JsonList() = default;
    JsonList(const JsonList& o) : v_(o.empty() ? nullptr : new std::vector<T>(*o.v_)) {}
    JsonList(JsonList&& o) noexcept : v_(o.v_) { o.v_ = nullptr; }
    JsonList(std::initializer_list<T> l) : v_(l.size() ? new std::vector<T>(l) : nullptr) {}
    // Copy first, then replace: the source may live inside this list.
    JsonList& operator=(const JsonList& o) {
        if (this != &o) *this = JsonList(o);
        return *this;
    }
    JsonList& operator=(JsonList&& o) noexcept {
        std::vector<T>* old = v_;
        v_ = o.v_;
        o.v_ = nullptr;
        if (old != v_) delete old;
        return *this;
    }
    JsonList& operator=(std::vector<T> v) {
        edit().swap(v);
        return *this;
    }
    JsonList& operator=(std::initializer_list<T> l) { return *this = std::vector<T>(l); }
    ~JsonList() { delete v_; }

    // The vector itself; a shared empty one while nothing is held.
    const std::vector<T>& get() const { return v_ ? *v_ : empty_vector(); }
    operator const std::vector<T>&() const { return get(); }
    // The vector for changing it in place (created when missing).
    std::vector<T>& edit() {
        if (!v_) v_ = new std::vector<T>;
        return *v_;
    }

    size_t size() const { return v_ ? v_->size() : 0; }
    bool empty() const { return !v_ || v_->empty(); }
    size_t capacity() const { return v_ ? v_->capacity() : 0; }
    const T& operator[](size_t i) const { return (*v_)[i]; }
    T& operator[](size_t i) { return (*v_)[i]; }
    const T& at(size_t i) const { return get().at(i); }
    T& at(size_t i) { return edit().at(i); }
    const T& front() const { return v_->front(); }
    T& front() { return v_->front(); }
    const T& back() const { return v_->back(); }
    T& back() { return v_->back(); }
    const T* data() const { return v_ ? v_->data() : nullptr; }
    T* data() { return v_ ? v_->data() : nullptr; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size(); }
    T* begin() { return data(); }
    T* end() { return data() + size(); }

    void push_back(const T& x) { edit().push_back(x); }
    void push_back(T&& x) { edit().push_back(std::move(x)); }
    template <class... A> T& emplace_back(A&&... a) { return edit().emplace_back(std::forward<A>(a)...); }
    void pop_back() { v_->pop_back(); }
    void reserve(size_t n) { edit().reserve(n); }
    void resize(size_t n) { edit().resize(n); }
    T* insert(const T* pos, const T& x) {
        size_t i = (size_t)(pos - begin());
        edit().insert(v_->begin() + i, x);
        return begin() + i;
    }
    T* erase(const T* pos) {
        size_t i = (size_t)(pos - begin());
        v_->erase(v_->begin() + i);
        return begin() + i;
    }
    T* erase(const T* first, const T* last) {
        size_t i = (size_t)(first - begin()), j = (size_t)(last - begin());
        if (i != j) v_->erase(v_->begin() + i, v_->begin() + j);
        return begin() + i;
    }
    // Keeps the storage: a value parsed again reuses it.
    void clear() {
        if (v_) v_->clear();
    }
    // Replaces the contents with [first, last), moved; exact size when new.
    void take(T* first, T* last) {
        if (v_) v_->assign(std::make_move_iterator(first), std::make_move_iterator(last));
        else if (first != last) v_ = new std::vector<T>(std::make_move_iterator(first), std::make_move_iterator(last));
    }

    friend bool operator==(const JsonList& a, const JsonList& b) { return a.get() == b.get(); }
    friend bool operator==(const JsonList& a, const std::vector<T>& b) { return a.get() == b; }
    friend bool operator==(const std::vector<T>& a, const JsonList& b) { return a == b.get(); }
    friend bool operator!=(const JsonList& a, const JsonList& b) { return a.get() != b.get(); }
    friend bool operator!=(const JsonList& a, const std::vector<T>& b) { return a.get() != b; }
    friend bool operator!=(const std::vector<T>& a, const JsonList& b) { return a != b.get(); }

private:
    static const std::vector<T>& empty_vector() {
        static const std::vector<T> e;
        return e;
    }
    std::vector<T>* v_ = nullptr;
};

// ---------------------------------------------------------------------------
// [SECTION] Json
// ---------------------------------------------------------------------------

struct Json {
    int32_t kind = 0;              // 0 null, 1 boolean, 2 number, 3 string, 4 array, 5 object
    uint8_t boolean = 0;           // value of a boolean
    double number = 0;             // value of a number
    JsonText text;                 // value of a string (bytes as read, UTF-8 in practice)
    JsonList<Json> items;          // array elements, or object member values
    JsonList<std::string> keys;    // object member names, parallel to items

    Json() = default;
    Json(const Json&) = default;
    // Moving takes the text and both lists; kind, boolean and number stay.
    Json(Json&&) noexcept = default;
    // Both assignments are safe when o lives inside this value (j = j[0]).
    Json& operator=(const Json& o);
    Json& operator=(Json&& o) noexcept;
    void swap(Json& o) noexcept;

    // First member named `name` (byte for byte), or NONE.
    const Json& operator[](const char* name) const;
    // Element i of an array, or NONE.
    const Json& operator[](size_t i) const;
    const Json& operator[](int i) const { return i < 0 ? (*this)[(size_t)-1] : (*this)[(size_t)i]; }

    // Text form: booleans "true"/"false", integral numbers with %lld, other
    // numbers with %g, strings as they are; everything else gives fallback.
    std::string str(const char* fallback) const;
    // A number, or a string's numeric prefix (SDL_atof); else fallback.
    double num(double fallback) const;
};

static_assert(sizeof(Json) <= 40, "a Json value is at most 40 bytes: large arrays are mostly values");

// The shared immutable null value that failed lookups return.
extern const Json NONE;

// The truth test of fields such as "ok": booleans as they are, numbers other
// than 0 (NaN included), non-empty strings; null, arrays and objects are false.
bool truthy(const Json& j);

// Parses one value from the start of text followed only by white space.
// Resets out first; on false out may hold a partly built value. A text longer
// than max_bytes is refused unread (out stays null): callers that read files
// or the network pass the size their documents can have.
bool json_parse(const std::string& text, Json& out, size_t max_bytes = SIZE_MAX);

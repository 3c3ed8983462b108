#ifndef BYTESTREAM_H
#define BYTESTREAM_H

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QVector>

#include <algorithm>
#include <cstring>

// Values, strings and arrays written to a device in this machine's byte order, through a buffer so
// that a large index never has to be held in memory twice.
class ByteWriter
{
public:
    explicit ByteWriter(QIODevice *device)
        : m_device(device)
    {
    }
    ~ByteWriter() { flush(); }

    bool ok() const { return m_ok; }
    void putRaw(const char *data, qint64 size)
    {
        if (m_buffer.size() + size > s_bufferBytes) {
            flush();
        }
        if (size > s_bufferBytes) {
            m_ok = m_ok && m_device->write(data, size) == size;
        } else {
            m_buffer.append(data, int(size));
        }
    }
    template<typename T> void put(T value)
    {
        putRaw(reinterpret_cast<const char *>(&value), qint64(sizeof value));
    }
    void putString(QStringView s)
    {
        put<qint32>(int(s.size()));
        putRaw(reinterpret_cast<const char *>(s.data()), qint64(s.size()) * 2);
    }
    void putBytes(const QByteArray &b)
    {
        put<qint32>(b.size());
        putRaw(b.constData(), b.size());
    }
    template<typename T> void putVector(const QVector<T> &v)
    {
        put<qint32>(v.size());
        putRaw(reinterpret_cast<const char *>(v.constData()), qint64(v.size()) * qint64(sizeof(T)));
    }
    void flush()
    {
        if (!m_buffer.isEmpty()) {
            m_ok = m_ok && m_device->write(m_buffer) == m_buffer.size();
            m_buffer.clear();
        }
    }

private:
    static const int s_bufferBytes = 64 * 1024;
    QIODevice *m_device;
    QByteArray m_buffer;
    bool m_ok = true;
};

// Reads what ByteWriter wrote, from data of any origin: never past the end of the device, and no
// count larger than what is left of it. Once a read fails, ok() stays false and reads give zeros.
// It reads the device a buffer at a time (an index holds hundreds of thousands of small values), so
// the device's position is ahead of what was read, and nothing else reads the device meanwhile.
class ByteReader
{
public:
    explicit ByteReader(QIODevice *device)
        : m_device(device)
        , m_left(device->size() - device->pos())
    {
    }

    bool ok() const { return m_ok; }
    bool atEnd() const { return m_ok && m_left == 0; }
    bool getRaw(char *out, qint64 size)
    {
        if (!m_ok || size < 0 || size > m_left) {
            return fail(out, size);
        }
        char *const start = out;
        const qint64 wanted = size;
        m_left -= size;
        while (size > 0) {
            if (m_at == m_filled) {
                if (size >= s_bufferBytes) {
                    return m_device->read(out, size) == size || fail(start, wanted);
                }
                // What the device still holds: all that is left, this read's rest included.
                const int chunk = int(std::min<qint64>(s_bufferBytes, m_left + size));
                m_buffer.resize(s_bufferBytes);
                if (chunk <= 0 || m_device->read(m_buffer.data(), chunk) != chunk) {
                    return fail(start, wanted);
                }
                m_at = 0;
                m_filled = chunk;
            }
            const int n = int(std::min<qint64>(size, m_filled - m_at));
            std::memcpy(out, m_buffer.constData() + m_at, size_t(n));
            m_at += n;
            out += n;
            size -= n;
        }
        return true;
    }
    template<typename T> T get()
    {
        T value {};
        getRaw(reinterpret_cast<char *>(&value), qint64(sizeof value));
        return value;
    }
    // A count of items of @p itemBytes each that the rest can hold; 0 and not ok() otherwise.
    int count(qint64 itemBytes)
    {
        const qint32 n = get<qint32>();
        if (n < 0 || qint64(n) * itemBytes > m_left) {
            m_ok = false;
            return 0;
        }
        return n;
    }
    QString getString()
    {
        const int n = count(2);
        QString s(n, Qt::Uninitialized);
        if (!getRaw(reinterpret_cast<char *>(s.data()), qint64(n) * 2)) {
            return {};
        }
        return s;
    }
    QByteArray getBytes()
    {
        const int n = count(1);
        QByteArray b(n, Qt::Uninitialized);
        if (!getRaw(b.data(), n)) {
            return {};
        }
        return b;
    }
    template<typename T> QVector<T> getVector()
    {
        const int n = count(qint64(sizeof(T)));
        QVector<T> v(n);
        if (!getRaw(reinterpret_cast<char *>(v.data()), qint64(n) * qint64(sizeof(T)))) {
            return {};
        }
        return v;
    }

private:
    bool fail(char *out, qint64 size)
    {
        m_ok = false;
        std::memset(out, 0, size_t(std::max<qint64>(size, 0)));
        return false;
    }

    static const int s_bufferBytes = 64 * 1024;
    QIODevice *m_device;
    qint64 m_left; // what is left to read, buffered or not
    QByteArray m_buffer;
    int m_at = 0; // the next byte of m_buffer to read
    int m_filled = 0; // the bytes of m_buffer read from the device
    bool m_ok = true;
};

#endif

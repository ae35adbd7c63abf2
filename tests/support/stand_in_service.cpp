#include "stand_in_service.hpp"

#include "wait.hpp"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>

namespace ov::test {

namespace {

std::string lower(std::string text)
{
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

void answer(const ScriptedReply& reply, httplib::Response& res)
{
    res.status = reply.status;
    for (const auto& [key, value] : reply.headers)
        res.set_header(key, value);
    res.set_content(reply.body, reply.content_type);
}

RecordedRequest record(const httplib::Request& req)
{
    RecordedRequest out{.method = req.method, .path = req.path, .body = req.body, .target = req.target};
    for (const auto& [key, value] : req.params)
        out.query.emplace_back(key, value);
    for (const auto& [key, value] : req.headers)
        out.headers.emplace(lower(key), value);
    return out;
}

// The server keeps its descriptor of the connection; shutting it down both
// ways leaves the client with a connection closed and no answer.
void shut_down_connection(int local_port, int remote_port)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
            continue;
        length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
            continue;
        if (ntohs(local.sin_port) == local_port && ntohs(peer.sin_port) == remote_port) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

} // namespace

std::string RecordedRequest::header(std::string name) const
{
    auto it = headers.find(lower(std::move(name)));
    return it == headers.end() ? std::string{} : it->second;
}

std::string RecordedRequest::query_value(const std::string& name) const
{
    auto it = std::ranges::find(query, name, &std::pair<std::string, std::string>::first);
    return it == query.end() ? std::string{} : it->second;
}

StandInService::StandInService() : server_(std::make_unique<httplib::Server>())
{
    // Every method and path goes through one recorder. (A pre-routing handler would run
    // before the request body has been read, so plain catch-all routes it is.)
    auto recorder = [this](const httplib::Request& req, httplib::Response& res) { answer(handle(record(req)), res); };
    // POSTs with a body come here first; only streaming routes read them piece by piece.
    auto streamer = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& content) {
        RecordedRequest request = record(req);
        StreamHandler stream;
        {
            std::lock_guard lock(mutex_);
            if (auto it = stream_routes_.find(request.path); it != stream_routes_.end())
                stream = it->second;
        }
        if (!stream) {
            content([&](const char* data, size_t size) {
                request.body.append(data, size);
                return true;
            });
            answer(handle(request), res);
            return;
        }
        const std::size_t index = arrive(request);
        std::string body;
        const BodyReader read_body = [&](const std::function<bool(std::string_view)>& receive) {
            return content([&](const char* data, size_t size) {
                body.append(data, size);
                return receive(std::string_view(data, size));
            });
        };
        ScriptedReply reply = stream(request, read_body);
        {
            std::lock_guard lock(mutex_);
            requests_[index].body = std::move(body);
        }
        arrived_.notify_all();
        if (reply.drop_connection)
            shut_down_connection(port_, req.remote_port);
        else
            answer(reply, res);
    };
    const std::string any = ".*";
    server_->Get(any, recorder);
    server_->Post(any, recorder);
    server_->Post(any, streamer);
    server_->Put(any, recorder);
    server_->Patch(any, recorder);
    server_->Delete(any, recorder);
    server_->Options(any, recorder);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("stand-in service: cannot bind to 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + kStartUpWait;
    while (!server_->is_running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            server_->stop();
            thread_.join();
            throw std::runtime_error("stand-in service did not start listening");
        }
        std::this_thread::sleep_for(1ms);
    }
}

StandInService::~StandInService()
{
    server_->stop();
    if (thread_.joinable())
        thread_.join();
}

std::string StandInService::base_url() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

void StandInService::on(const std::string& method, const std::string& path, Handler handler)
{
    std::lock_guard lock(mutex_);
    routes_[{method, path}] = std::move(handler);
}

void StandInService::reply(const std::string& method, const std::string& path, ScriptedReply reply)
{
    on(method, path, [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void StandInService::on_stream(const std::string& path, StreamHandler handler)
{
    std::lock_guard lock(mutex_);
    stream_routes_[path] = std::move(handler);
}

std::size_t StandInService::arrive(const RecordedRequest& request)
{
    std::size_t index = 0;
    {
        std::lock_guard lock(mutex_);
        index = requests_.size();
        requests_.push_back(request);
    }
    arrived_.notify_all();
    return index;
}

ScriptedReply StandInService::handle(const RecordedRequest& request)
{
    arrive(request);
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        auto it = routes_.find({request.method, request.path});
        if (it != routes_.end())
            handler = it->second;
    }
    if (!handler)
        return ScriptedReply{.status = 404, .body = R"({"error":"no scripted route"})"};
    // Handlers run outside the lock so they may script further routes or block to simulate a slow peer.
    return handler(request);
}

std::vector<RecordedRequest> StandInService::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> StandInService::requests_to(const std::string& path) const
{
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> out;
    std::ranges::copy_if(requests_, std::back_inserter(out), [&](const auto& r) { return r.path == path; });
    return out;
}

bool StandInService::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

} // namespace ov::test

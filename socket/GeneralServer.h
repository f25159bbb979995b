#pragma once
// The listening server: one connection server, of the listening server's
// own class, on a thread of its own for every accepted client.

#include <chrono>
#include <memory>

#include "platform/Sockets.h"
#include "platform/Threads.h"
#include "socket/Psock.h"

namespace pelicore {

// The listening server

class InstantiateServethread;

// Listens on Port once loaded (EndLoading) and gives every client a
// connection server of its own class, whose Serve runs on a thread of its
// own. Derive from TNMServerClass<YourServer> and override Serve; the
// connection server's blocking operations serve the client. When Serve
// returns (or throws: the exception is discarded) the connection is closed
// and the connection server freed on its thread.
//
// Threads: the listening server, its accepts, OnClientContact and its Abort
// run on the thread that made it. A connection server is made there too and
// then taken over by its connection's thread, on which its notifications,
// its time-out and the OnConnect / OnDisconnect they raise run (sender: the
// connection server). A connection server is made with its listening server
// as owner but is not kept among its components: it is freed by its thread.
// Freeing the listening server cancels every connection and waits (bounded,
// ConnectionEndWait) for their threads to end.
class TNMGeneralServer : public TZedadedar {
 public:
  // A connection server when AOwner is a TNMGeneralServer, else a listening
  // server with an empty ConnectionList.
  explicit TNMGeneralServer(TComponent* AOwner);

  // A server never connects out.
  void Connect() override;
  // Listening server: cancels every connection server in ConnectionList and
  // wakes its wait. Connection server: nothing.
  void Abort() override;
  // OnAccept's handler: accepts and starts the connection's thread (any
  // failure is discarded), then raises OnClientContact.
  void ServerAccept(TComponent* Sender);
  // The protocol: empty here.
  virtual void Serve();

  // The connection servers whose threads have not ended; absent in a
  // connection server.
  std::shared_ptr<TThreadList<TNMGeneralServer>> ConnectionList;
  TNotifyEvent OnClientContact;
  TNMGeneralServer* ListeningServer = nullptr;    // in a connection server
  InstantiateServethread* ServeThread = nullptr;  // in a connection server

  // How long freeing the listening server waits for connection threads.
  static constexpr std::chrono::milliseconds ConnectionEndWait{10000};

 protected:
  ~TNMGeneralServer() override;
  // Listens (mode false) unless designing.
  void Loaded() override;
  // A new component of this server's own class, owned by AOwner.
  virtual TNMGeneralServer* NewInstance(TComponent* AOwner);

  friend class InstantiateServethread;

 private:
  // In a connection server: the list it is in, kept alive while it runs.
  std::shared_ptr<TThreadList<TNMGeneralServer>> FServedList;
};

// Gives a server class its own connection servers:
//   class TEchoServer : public TNMServerClass<TEchoServer> {
//    public:
//     using TNMServerClass::TNMServerClass;
//     void Serve() override { ... }
//   };
template <class Derived, class Base = TNMGeneralServer>
class TNMServerClass : public Base {
 public:
  using Base::Base;

 protected:
  TNMGeneralServer* NewInstance(TComponent* AOwner) override { return new Derived(AOwner); }
};

// Runs one connection server's Serve, then removes it from its listening
// server's list and frees it, on the connection's own thread.
class InstantiateServethread : public TThread {
 public:
  // On the listening server's thread, under ServerLock: makes the
  // connection server for the accepted socket and starts the thread. When
  // that fails the accepted socket is closed and the error thrown.
  InstantiateServethread(TNMGeneralServer* AOwner, net::TSocket Socket);
  ~InstantiateServethread() override;

  TNMGeneralServer* ConnectionServer = nullptr;

 protected:
  void Execute() override;
};

// Held around making and freeing connection servers, in every server of the
// process.
TCriticalSection& ServerLock();

}  // namespace pelicore

#pragma once
// The base every accessor family of the scene object stands on: the scene that owns it, and
// the family's own way back to that scene.
class QuaScene;

// The scene object that owns an accessor; the two forms give the same answer.
class ISceneAccessor {
public:
    virtual QuaScene* GetScene() = 0;
    virtual const QuaScene* GetSceneConst() const = 0;

protected:
    ISceneAccessor() = default;
    ISceneAccessor(const ISceneAccessor&) = default;
    ISceneAccessor& operator=(const ISceneAccessor&) = default;
    ~ISceneAccessor() = default;
};

// A family mix-in of QuaScene reaches the whole scene through Self(); the cast is resolved
// where QuaScene is complete, in the family's sources.
template <class Family>
class SceneSelf {
protected:
    QuaScene& Self() { return static_cast<QuaScene&>(static_cast<Family&>(*this)); }
    const QuaScene& Self() const { return static_cast<const QuaScene&>(static_cast<const Family&>(*this)); }
};
